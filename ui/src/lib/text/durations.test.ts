// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ageText, formatDuration } from "@/lib/text/durations";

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

describe("ageText", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3700, "1h ago"],
    [86399, "23h ago"],
    [86400, "1d ago"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(ageText(seconds)).toBe(text);
  });
});
