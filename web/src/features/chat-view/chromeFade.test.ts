import { describe, expect, it } from "vitest";
import { chromeRows } from "./chromeFade";

describe("chrome fading", () => {
  it.each([
    [0, "--chrome-progress: 0; --chrome-normal: 100%; --chrome-ghost: 0%; --composer-glass-blur: 22px; --composer-glass-alpha: 42%", "--statusline-glass-blur: 32px; --statusline-glass-alpha: 62%", false, false],
    [0.5, "--chrome-progress: 0.5; --chrome-normal: 50%; --chrome-ghost: 50%; --composer-glass-blur: 11px; --composer-glass-alpha: 27.5%", "--statusline-glass-blur: 16px; --statusline-glass-alpha: 40%", false, true],
    [1, "--chrome-progress: 1; --chrome-normal: 0%; --chrome-ghost: 100%; --composer-glass-blur: 0px; --composer-glass-alpha: 13%", "--statusline-glass-blur: 0px; --statusline-glass-alpha: 18%", true, true],
  ])("at p = %s", (p, composer, statusline, inert, ghost) => {
    expect(chromeRows(p, true)).toEqual({ composer, statusline, statuslineInert: inert, ghost });
  });

  it("leaves an empty conversation's rows alone", () => {
    expect(chromeRows(1, false)).toEqual({ composer: "", statusline: "", statuslineInert: false, ghost: false });
  });
});
