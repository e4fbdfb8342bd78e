// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import type { ComposerDictationHooks } from "$lib/dictation";
import type { VoiceControllerOptions } from "./voiceController";
import { DICTATED_TEXT_CAP, DICTATED_TEXT_CUT_NOTE } from "./dictationApply";

const rig = vi.hoisted(() => ({ options: null as VoiceControllerOptions | null, previews: [] as string[], bruts: [] as string[] }));

vi.mock("./voiceController", () => ({
  createVoiceController: (o: VoiceControllerOptions) => {
    rig.options = o;
    return { isActive: () => true, isFinalizing: () => false, start: async () => {}, stop: () => {}, toggle: () => {}, logEvent: () => {} };
  },
  getActiveVoiceController: () => null,
  registerActiveVoiceController: () => () => {},
}));
vi.mock("./dictationPipeline", () => ({
  createDictationPipeline: () => ({
    onRealtimePreview: (t: string) => void rig.previews.push(t),
    onBrutFinal: (t: string) => void rig.bruts.push(t),
    pushLocalFrame: () => {},
    onClip: () => {},
    dispose: () => {},
  }),
}));

const { createComposerDictation } = await import("./composerDictation");

function composer() {
  const deltas: string[] = [];
  const errors: Array<[string, string | null]> = [];
  const hooks: ComposerDictationHooks = {
    handleVoxtralDictationId: () => {},
    handleVoxtralDelta: (t) => void deltas.push(t),
    handleVoxtralRealtimeFinal: () => null,
    handleVoxtralClip: () => {},
    handleVoxtralPcmFrame: () => {},
    handleVoxtralAuditDeltas: () => {},
    handleVoxtralStopReason: () => {},
    handleVoxtralError: (message, code) => void errors.push([message, code]),
  };
  return { hooks, deltas, errors };
}

describe("the composer's live dictated text", () => {
  document.body.innerHTML = '<div aria-label="Zone de saisie chat"><textarea></textarea></div>';
  const controller = createComposerDictation();

  it("hands the composer each delta cleaned, and nothing past 64 KB, with the cut said once", () => {
    const c = composer();
    const detach = controller.attachComposer!(c.hooks);
    rig.options!.onDictationId!("d-composer");
    const megabyte = "mot ".repeat(1024 * 1024 / 4);
    for (const d of ["Bon\u202ejour\x07 ", "le\u2066 monde\r", "\n\u2069fin\t", "\x00\u202a", ...megabyte.match(/[\s\S]{1,16384}/g)!, " après"]) rig.options!.onDelta(d);
    const given = c.deltas.join("");
    expect(given.startsWith("Bonjour le monde\nfin\tmot mot")).toBe(true);
    expect(given).toHaveLength(DICTATED_TEXT_CAP);
    expect(given).not.toMatch(/[\x00-\x08\x0b-\x1f\u202a-\u202e\u2066-\u2069]/);
    expect(c.deltas).not.toContain("");
    expect(c.errors).toEqual([[DICTATED_TEXT_CUT_NOTE, "dictation_text_cut"]]);
    expect(rig.previews.at(-1)).toBe(given);
    rig.options!.onRealtimeFinal!(null);
    expect(rig.bruts.at(-1)).toBe(given);
    detach();
  });

  it("hands plain text on as it comes, and a new dictation has the whole cap again", () => {
    const c = composer();
    const detach = controller.attachComposer!(c.hooks);
    rig.options!.onDictationId!("d-next");
    rig.options!.onDelta("Été : 1\t2");
    rig.options!.onDelta(" عربي\n");
    expect(c.deltas).toEqual(["Été : 1\t2", " عربي\n"]);
    expect(c.errors).toEqual([]);
    detach();
  });
});
