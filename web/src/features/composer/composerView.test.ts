import { afterEach, describe, expect, it, vi } from "vitest";
import { actionButtonOf, actionButtonTexts, composerPlaceholder, detectInputLanguage, dragChatWidth, fittedFieldHeight, isMacPlatform, micLevelVar, mirrorSegments, queuedRowText, straightenBashText } from "./composerView";

describe("composer view", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("guesses the field's language from at least four words and three clear markers", () => {
    const cases: Array<[string, string | null]> = [
      ["Je voudrais que vous écriviez une réponse", "fr"],
      ["Bonjour à tous et à toutes", null],
      ["This is the message that users should write", "en"],
      ["Quiero escribir una palabra para el usuario", "es"],
      ["the cat sat", null],
      ["les the et and pour with", null],
    ];
    for (const [text, lang] of cases) expect(detectInputLanguage(text), text).toBe(lang);
  });

  it("fits the field to its text with its borders, so that text which fits never scrolls, up to the maximum", () => {
    const cases: Array<[{ scrollHeight: number; offsetHeight?: number; clientHeight?: number }, number]> = [
      [{ scrollHeight: 28, offsetHeight: 30, clientHeight: 28 }, 30],
      [{ scrollHeight: 48, offsetHeight: 30, clientHeight: 28 }, 50],
      [{ scrollHeight: 300, offsetHeight: 140, clientHeight: 138 }, 140],
      [{ scrollHeight: 28 }, 28],
      [{ scrollHeight: 28, offsetHeight: 20, clientHeight: 28 }, 28],
    ];
    for (const [field, height] of cases) expect(fittedFieldHeight(field), JSON.stringify(field)).toBe(height);
  });

  it("straightens a shell command's typography without moving the caret past the quote", () => {
    const text = "!echo “a” – ‘b’…";
    const caret = text.indexOf("a") + 1;
    const out = straightenBashText(text, caret);
    expect(out.text).toBe(`!echo "a" -- 'b'...`);
    expect(out.text.slice(0, out.caret)).toBe('!echo "a');
  });

  it("draws command words over dictation, and the provisional range only without dictated ones", () => {
    expect(mirrorSegments("plain", [], [], null)).toBeNull();
    expect(mirrorSegments("/help moi", [{ start: 0, end: 5 }], [{ start: 2, end: 8 }], null)).toEqual([
      { text: "/help", kind: "command" },
      { text: " moi", kind: "plain" },
    ]);
    expect(mirrorSegments("dis bonjour", [], [], { start: 4, end: 11 })).toEqual([
      { text: "dis ", kind: "plain" },
      { text: "bonjour", kind: "pending" },
    ]);
    expect(mirrorSegments("dis bonjour", [], [{ start: 0, end: 3 }], { start: 4, end: 11 })?.map((s) => s.kind)).toEqual(["reworked", "plain"]);
  });

  it("shows queued rows collapsed and cut to 80 characters", () => {
    expect(queuedRowText({ text: "a  b\n c", images: [] })).toBe("a b c");
    expect(queuedRowText({ text: "", images: [{}] })).toBe("(images uniquement)");
    const long = queuedRowText({ text: "x".repeat(100), images: [] });
    expect([long.length, long.endsWith("…")]).toEqual([80, true]);
  });

  it("clamps the dragged chat width to the registry and the window", () => {
    const limits = { min: 480, max: 1400, windowWidth: 1000, edgeInset: 20 };
    expect(dragChatWidth("right", 710, 50.3, limits)).toBe(811);
    expect(dragChatWidth("left", 710, 50, limits)).toBe(610);
    expect(dragChatWidth("right", 710, 400, limits)).toBe(960);
    expect(dragChatWidth("left", 710, 400, limits)).toBe(480);
  });

  it("picks the round button's form, first matching case", () => {
    const base = { busy: false, dictating: false, micState: "idle" as const, armingShown: false, hasContent: false };
    expect(actionButtonOf({ ...base, busy: true, dictating: true })).toBe("stop");
    expect(actionButtonOf({ ...base, dictating: true })).toBe("listening");
    expect(actionButtonOf({ ...base, micState: "arming" })).toBe("mic");
    expect(actionButtonOf({ ...base, micState: "arming", armingShown: true })).toBe("preparing");
    expect(actionButtonOf({ ...base, micState: "transcribing", hasContent: true })).toBe("finalizing");
    expect(actionButtonOf({ ...base, hasContent: true })).toBe("send");
    expect(actionButtonOf(base)).toBe("mic");
    expect([micLevelVar(0), micLevelVar(0.005 + 0.01), micLevelVar(1)]).toEqual(["0.000", "0.400", "1.000"]);
  });

  it("names the fallback lane on the recording button, and only while listening", () => {
    const cases: Array<[Parameters<typeof actionButtonTexts>, { title: string; label: string }]> = [
      [["listening", null], { title: "Arrêter la dictée", label: "Arrêter la dictée" }],
      [["listening", "mistral_batch"], { title: "Mode batch — Voxtral + Gladia indisponibles, transcription à l'arrêt", label: "Arrêter la dictée (mode batch)" }],
      [["listening", "gladia"], { title: "Voxtral indisponible — Gladia streaming (léger délai)", label: "Voxtral indisponible — Gladia streaming (léger délai)" }],
      [["mic", "mistral_batch"], { title: "Dicter", label: "Démarrer la dictée" }],
      [["finalizing", "gladia"], { title: "Transcription en cours…", label: "Transcription en cours…" }],
      [["stop", "gladia"], { title: "Stop", label: "Stop" }],
    ];
    for (const [args, texts] of cases) expect(actionButtonTexts(...args), args.join(" ")).toEqual(texts);
  });

  it("chooses macOS forms on macOS only, not on WebKitGTK or Chromium for Linux", () => {
    const cases: Array<[string, string, boolean]> = [
      ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", false],
      ["Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", false],
      ["MacIntel", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", true],
    ];
    for (const [platform, userAgent, mac] of cases) {
      vi.stubGlobal("navigator", { platform, userAgent });
      expect(isMacPlatform(), userAgent).toBe(mac);
    }
    expect(composerPlaceholder(true, "Ctrl+L")).toBe("Préparez votre prochain message · Ctrl+L");
    expect(composerPlaceholder(false, "")).toBe("Interrogez Zentrova");
  });
});
