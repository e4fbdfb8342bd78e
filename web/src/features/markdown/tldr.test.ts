import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settings, resetSettingsForTests } from "$lib/settings";
import { applyTldrReminder, getTldrEnabled, reinitTldr, runTldrCommand, setTldrEnabled, toggleTldr, TLDR_REMINDER } from "./tldr";

describe("short-answer mode", () => {
  beforeEach(() => {
    resetSettingsForTests();
    reinitTldr();
  });
  afterEach(() => resetSettingsForTests());

  it("follows the setting at re-initialisation and writes or removes it", () => {
    settings.setItem("zentrova.tldrMode", "1");
    reinitTldr();
    expect(getTldrEnabled()).toBe(true);
    expect(toggleTldr()).toBe(false);
    expect(settings.getItem("zentrova.tldrMode")).toBeNull();
    setTldrEnabled(true);
    expect(settings.getItem("zentrova.tldrMode")).toBe("1");
    settings.setItem("zentrova.tldrMode", "true");
    reinitTldr();
    expect(getTldrEnabled()).toBe(false);
  });

  it("the reminder is the fixed block", () => {
    const lines = TLDR_REMINDER.split("\n");
    expect(lines[0]).toBe("<system-reminder>");
    expect(lines[1]).toBe("TLDR mode. Go straight to the point. No filler.");
    expect(lines.at(-2)).toBe("Highlight what matters. Cut everything else.");
    expect(lines.at(-1)).toBe("</system-reminder>");
    expect(lines).toHaveLength(23);
  });

  it("leaves the messages alone while off", () => {
    const messages = [{ role: "user", content: "q" }];
    expect(applyTldrReminder(messages)).toBe(messages);
  });

  it("adds the reminder to the last user text, before a trailing assistant message, in a copy", () => {
    setTldrEnabled(true);
    const messages = [
      { role: "user", content: "première" },
      { role: "assistant", content: "r" },
      { role: "user", content: "seconde" },
      { role: "assistant", content: "r2" },
    ];
    const out = applyTldrReminder(messages);
    expect(out[2]!.content).toBe(`seconde\n\n${TLDR_REMINDER}`);
    expect(out[0]!.content).toBe("première");
    expect(messages[2]!.content).toBe("seconde");
  });

  it("skips user messages with structured content and returns the list when none is text", () => {
    setTldrEnabled(true);
    const structured = { role: "user", content: [{ type: "tool_result", tool_use_id: "t", content: "x" }] };
    expect(applyTldrReminder([{ role: "user", content: "texte" }, structured])[0]!.content).toContain("<system-reminder>");
    const only = [structured, { role: "assistant", content: "r" }];
    expect(applyTldrReminder(only)).toBe(only);
    expect(applyTldrReminder([])).toEqual([]);
  });

  it.each([
    [" OFF ", false, "📏 TLDR mode : **off**"],
    ["", true, "📏 TLDR mode : **on** — réponses extra-courtes"],
    ["on", true, "📏 TLDR mode : **on** — réponses extra-courtes"],
  ])("/ke-tldr %j", (arg, enabled, note) => {
    expect(runTldrCommand(arg)).toBe(note);
    expect(getTldrEnabled()).toBe(enabled);
  });

  it("/ke-tldr status reports without changing", () => {
    expect(runTldrCommand("Status")).toBe("TLDR mode : **off**");
    setTldrEnabled(true);
    expect(runTldrCommand("status")).toBe("TLDR mode : **on**");
    expect(getTldrEnabled()).toBe(true);
  });
});
