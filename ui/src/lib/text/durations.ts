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

// How long ago something happened, coarsely: "just now", "5m ago", "3h ago", "2d ago".
export function ageText(seconds: number): string {
  if (seconds < 60) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}
