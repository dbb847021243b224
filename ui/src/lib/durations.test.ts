// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatDuration } from "@/lib/durations";

describe("formatDuration", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m 0s"],
    [3600, "1h 0s"],
    [3661, "1h 1m 1s"],
    [86400, "1d 0s"],
    [90061, "1d 1h 1m 1s"],
    [86460, "1d 1m 0s"],
    [172800 + 7, "2d 7s"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});
