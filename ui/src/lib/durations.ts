// Durations in seconds as the page shows them, e.g. "1h 1m 1s".

const units: [size: number, letter: string][] = [
  [86400, "d"],
  [3600, "h"],
  [60, "m"],
];

// Days, hours and minutes that the remainder reaches, then the seconds left, always.
export function formatDuration(seconds: number): string {
  const parts: string[] = [];
  let rest = seconds;
  for (const [size, letter] of units) {
    if (rest < size) continue;
    const count = Math.floor(rest / size);
    parts.push(`${count}${letter}`);
    rest -= count * size;
  }
  parts.push(`${rest}s`);
  return parts.join(" ");
}
