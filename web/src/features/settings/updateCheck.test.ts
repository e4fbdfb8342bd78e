import { describe, expect, it } from "vitest";
import { compareVersions, parseVersionMarker, updateCheckDelayMs, updateVerdict, versionMarkerUrl } from "./updateCheck";

describe("update check helpers", () => {
  it("waits a minute with marker polling, ten without", () => {
    expect([updateCheckDelayMs(true), updateCheckDelayMs(false)]).toEqual([60_000, 600_000]);
  });

  it("points at this build's own platform marker", () => {
    expect(versionMarkerUrl("https://r.example/base/", "linux/x86_64")).toBe("https://r.example/base/desktop/linux/x86_64/version.txt");
    expect(versionMarkerUrl()).toMatch(/\/desktop\/linux\/x86_64\/version\.txt$/);
  });

  it("reads a marker of three numbers, trimmed, at most 128 characters", () => {
    const ok: Array<[string, string]> = [
      ["1.0.663\n", "1.0.663"],
      ["  2.10.0-beta.1 ", "2.10.0-beta.1"],
      ["3.0.1+build_7", "3.0.1+build_7"],
    ];
    for (const [text, version] of ok) expect(parseVersionMarker(text)).toBe(version);
    const bad: Array<[string, string]> = [
      ["x".repeat(129), "marqueur trop volumineux"],
      ["1.2", "marqueur invalide: 1.2"],
      ["<html>" + "a".repeat(40), "marqueur invalide: <html>" + "a".repeat(26)],
      ["1.2.3-", "marqueur invalide: 1.2.3-"],
      ["", "marqueur invalide: "],
    ];
    for (const [text, message] of bad) expect(() => parseVersionMarker(text), text).toThrow(message);
    expect(parseVersionMarker(" ".repeat(120) + "1.0.1")).toBe("1.0.1");
  });

  it("compares versions numerically", () => {
    const cases: Array<[string, string, number]> = [
      ["1.2", "1.2.0", 0],
      ["1.10.0", "1.9.9", 1],
      ["1.0.663-beta", "1.0.663", 0],
      ["v1.0.7b", "1.0.7", 0],
      ["zvd_2.0.0", "1.99.99", 1],
      ["1.0.x", "1.0.0", 0],
      ["0.9", "1", -1],
    ];
    for (const [a, b, sign] of cases) expect(Math.sign(compareVersions(a, b)), `${a} vs ${b}`).toBe(sign);
  });

  it("says up to date, already ready or new", () => {
    const cases: Array<[string, string, string | null, string]> = [
      ["1.0.5", "1.0.5", null, "up-to-date"],
      ["1.0.6", "1.0.5", null, "up-to-date"],
      ["1.0.5", "1.0.6", "1.0.6", "already-ready"],
      ["1.0.5", "1.0.7", "1.0.6", "new"],
      ["1.0.5", "1.0.6", null, "new"],
    ];
    for (const [running, marker, ready, verdict] of cases) expect(updateVerdict(running, marker, ready)).toBe(verdict);
  });
});
