// Tells a flood of lines from a conversation in full flow by how many lines arrived lately: the
// log reads a flooded list less often than once a frame.

// More than this many lines within `floodSpan` ms is a flood (people write a few lines a second;
// a flood brings thousands).
export const floodLines = 200;
export const floodSpan = 500;
// A flooded log is read this often (ms).
export const floodInterval = 200;

export class FloodGauge {
  // The lines noted within the last span: when, and how many.
  private readonly recent: [number, number][] = [];
  private total = 0;

  // Notes `count` lines added at `now` (ms).
  note(count: number, now: number): void {
    if (count <= 0) return;
    this.recent.push([now, count]);
    this.total += count;
  }

  // Whether the lines noted within the span before `now` make a flood.
  flooding(now: number): boolean {
    while (this.recent.length > 0 && this.recent[0][0] <= now - floodSpan) this.total -= this.recent.shift()![1];
    return this.total > floodLines;
  }
}
