import { describe, expect, it } from "vitest";
import {
  devSlotOf,
  hasBuildFailureMarker,
  isDevServerCommand,
  isKeFixQueueAcquire,
  leadingCdTarget,
  normalizeCwdPath,
  redundantCdWarning,
  resolveBackgroundFlags,
  wakeArmingMode,
} from "./index";

describe("folder normal form", () => {
  it.each([
    ["\\\\?\\c:\\Users\\me\\proj\\", "C:/Users/me/proj"],
    ["/c/Users/me/proj", "C:/Users/me/proj"],
    ["  /home/me/proj/ ", "/home/me/proj"],
    ["", "/"],
    ["/", "/"],
  ])("%j → %j", (input, expected) => expect(normalizeCwdPath(input)).toBe(expected));
});

describe("redundant cd", () => {
  it("warns when the leading cd goes to the project folder it is already in", () => {
    const w = redundantCdWarning('cd "C:\\work\\app" && make', "C:/work/app", "c:\\work\\app\\");
    expect(w).toContain("ton répertoire de travail est DÉJÀ C:/work/app");
  });
  it("stays silent for a sub-folder or without a cd", () => {
    expect(redundantCdWarning("cd /w/app/src && ls", "/w/app", "/w/app")).toBeNull();
    expect(redundantCdWarning("ls", "/w/app", "/w/app")).toBeNull();
    expect(leadingCdTarget("  cd 'a b' ; x")).toBe("a b");
  });
});

describe("background flags", () => {
  it.each([
    [{ command: "x", background: false, wake_on_done: true }, { background: true, wakeOnDone: true, autoBackgrounded: true, autoWakeOnDone: false }],
    [{ command: "bash ./scripts/ke-fix-queue.sh acquire", background: true }, { background: true, wakeOnDone: true, autoBackgrounded: false, autoWakeOnDone: true }],
    [{ command: "scripts/ke-fix-queue.sh acquire", background: true, wake_on_done: false }, { background: true, wakeOnDone: false, autoBackgrounded: false, autoWakeOnDone: false }],
    [{ command: "ls" }, { background: false, wakeOnDone: false, autoBackgrounded: false, autoWakeOnDone: false }],
  ])("%j", (input, expected) => expect(resolveBackgroundFlags(input)).toEqual(expected));

  it("recognises the queue acquire only as a whole command word", () => {
    expect(isKeFixQueueAcquire("cd x && scripts/ke-fix-queue.sh acquire")).toBe(true);
    expect(isKeFixQueueAcquire("scripts/ke-fix-queue.sh acquired")).toBe(false);
  });
});

describe("development servers and slots", () => {
  it.each([
    ["scripts/dev.sh --slot 7", "/w", { mode: "readiness", slot: 7 }],
    ["./scripts/dev.sh --slot=25", "/w", { mode: "guardrail-server" }],
    ["bash scripts/dev.sh", "/w/is-03-fix", { mode: "readiness", slot: 3 }],
    ["tsc --watch", "/w", { mode: "guardrail-server" }],
    ["npm run dev", "/w", { mode: "guardrail-server" }],
    ["npm test", "/w", { mode: "normal" }],
  ])("%s in %s", (command, cwd, expected) => expect(wakeArmingMode(command, cwd, true)).toEqual(expected));

  it("has no mode without a conversation, and reads slots only 0 to 19", () => {
    expect(wakeArmingMode("scripts/dev.sh", "/w", false)).toEqual({ mode: "no-conv" });
    expect(devSlotOf("x --slot 19")).toBe(19);
    expect(devSlotOf("x", "/w/is-20-a")).toBeNull();
    expect(isDevServerCommand("vite dev")).toBe(true);
  });

  it("finds the failed-build marker in any output", () => {
    expect(hasBuildFailureMarker(null, "…\n::ke-build:: raw_step=cpp status=failed\n")).toBe(true);
    expect(hasBuildFailureMarker("::ke-build:: raw_step=cpp status=ok")).toBe(false);
  });
});
