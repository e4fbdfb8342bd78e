import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { settings } from "$lib/settings";
import { speechTextFromReply } from "./speechText";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { DEFAULT_REPLY_SOUND } from "./ding";
import {
  playReplySound,
  reinitTts,
  resetSpeechForTests,
  setReplySoundEnabled,
  setTtsEnabled, setTtsEngine, setTtsVoice, speakAssistantReply,
  testReplySound,
  ttsStore,
} from "./speech.svelte";

describe("speechTextFromReply", () => {
  it.each([
    ["", ""],
    ["Voici le code :\n```ts\nconst a = 1;\n```\nFini.", "Voici le code :\nFini."],
    ["Avant\n~~~\nx\n~~~\naprès", "Avant\naprès"],
    ["Début\n```python\nprint(1)\nsans fin", "Début"],
    ["<sys>caché\nsur deux lignes</SYS>Visible <b>gras</b>", "Visible gras"],
    ["| a | b |\n|---|---|\n| 1 | 2 |\nAprès le tableau", "Après le tableau"],
    ["Titre\n---\n* * *\n┌──┐\nSuite", "Titre\nSuite"],
    ["Voir [la doc](https://x.example/p?q=1) et ![img](a.png) ici", "Voir la doc et ici"],
    ["# Titre\n> citation\n- puce\n+ autre", "Titre\ncitation\npuce\nautre"],
    ["**fort** ~~barré~~ *léger* _souligné_ snake_case_name", "fort barré léger souligné snake_case_name"],
    ["Bravo 🎉 → suite ✅", "Bravo suite"],
    ["Fin , vraiment .", "Fin, vraiment."],
    ["``code`` et `inline`", "code et inline"],
    ["🎉 → … !!", ""],
    ["```\nseulement du code\n```\n| t |", ""],
  ])("%j is spoken as %j", (markdown, spoken) => {
    expect(speechTextFromReply(markdown)).toBe(spoken);
  });
});

describe("the built-in ding", () => {
  it("is a 9,746-byte mono 16-bit WAV of 4,851 samples at 22,050 Hz", () => {
    const bytes = new Uint8Array(readFileSync(fileURLToPath(new URL(`../../../public/${DEFAULT_REPLY_SOUND}`, import.meta.url))));
    const view = new DataView(bytes.buffer);
    const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect(bytes.length).toBe(9_746);
    expect([text(0), view.getUint32(4, true), text(8), text(12), view.getUint32(16, true)]).toEqual(["RIFF", 9_738, "WAVE", "fmt ", 16]);
    expect([view.getUint16(20, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true)]).toEqual([1, 1, 22_050, 44_100]);
    expect([view.getUint16(32, true), view.getUint16(34, true), text(36), view.getUint32(40, true)]).toEqual([2, 16, "data", 9_702]);
    // Silent at the start (envelope 0), audible soon after.
    expect(view.getInt16(44, true)).toBe(0);
    let peak = 0;
    for (let i = 0; i < 1000; i++) peak = Math.max(peak, Math.abs(view.getInt16(44 + 2 * i, true)));
    expect(peak).toBeGreaterThan(4000);
    expect(peak).toBeLessThanOrEqual(Math.ceil(0.36 * 32_767));
  });
});

describe("reading replies aloud", () => {
  let shell: FakeShell;
  let silent = false;

  beforeEach(() => {
    resetSpeechForTests();
    silent = false;
    shell = installFakeShell({
      "plugin:path|resolve_directory": () => "/home/u",
      "plugin:fs|exists": ({ path }: { path: string }) => path === "/home/u/.kelvra/mode_film" && silent,
      tts_play: () => null,
    });
    setTtsEnabled(true);
    setTtsVoice(" French_(France) ");
    setTtsEngine("local");
  });
  afterEach(() => shell.uninstall());

  const reply = (id: string, content: string) => ({ id, type: "assistant", content });

  it("speaks each reply once, with the store's voice, and never what is not an assistant's", async () => {
    await speakAssistantReply(reply("m1", "Bonjour **toi**"));
    await speakAssistantReply(reply("m1", "Bonjour **toi**"));
    await speakAssistantReply({ ...reply("m2", "caché"), hidden: true });
    await speakAssistantReply({ id: "m3", type: "user", content: "moi" });
    await speakAssistantReply(reply("m4", "```\ncode\n```"));
    await speakAssistantReply(reply("m4", "```\ncode\n```"));
    expect(shell.callsOf("tts_play").map((c) => c.args)).toEqual([{ text: "Bonjour toi", voice: "French_(France)", engine: "local", mistralVoiceId: "" }]);
    // The code-only reply was examined once.
    expect(shell.callsOf("plugin:fs|exists")).toHaveLength(1);
  });

  it("forgets the oldest of 400 spoken replies", async () => {
    await speakAssistantReply(reply("first", "Un"));
    for (let i = 0; i < 400; i++) await speakAssistantReply(reply(`r${i}`, "```\n```"));
    await speakAssistantReply(reply("first", "Un"));
    expect(shell.callsOf("tts_play")).toHaveLength(2);
  });

  it("stays silent while the marker exists and speaks again once it is gone", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    silent = true;
    await speakAssistantReply(reply("a", "Premier"));
    silent = false;
    await speakAssistantReply(reply("b", "Second"));
    expect(shell.callsOf("tts_play").map((c) => (c.args as { text: string }).text)).toEqual(["Second"]);
    expect(info).toHaveBeenCalledWith("[tts] mode silencieux : lecture coupée");
  });

  it("keeps only the settings the user turned on", () => {
    setTtsEngine("Mistral");
    setTtsVoice("   ");
    setTtsEnabled(false);
    expect([settings.getItem("zentrova.tts.engine"), settings.getItem("zentrova.tts.voice"), settings.getItem("zentrova.tts.enabled")]).toEqual([null, null, null]);
    setTtsEngine("mistral");
    reinitTts();
    expect({ ...ttsStore }).toEqual({ enabled: false, voice: "", engine: "mistral", mistralVoiceId: "" });
  });
});

describe("the reply sound's test", () => {
  let shell: FakeShell;
  let silent = false;
  const played: string[] = [];

  beforeEach(() => {
    silent = false;
    played.length = 0;
    shell = installFakeShell({
      "plugin:path|resolve_directory": () => "/home/u",
      "plugin:fs|exists": ({ path }: { path: string }) => path === "/home/u/.kelvra/mode_film" && silent,
    });
    vi.stubGlobal(
      "Audio",
      class {
        volume = 1;
        constructor(readonly src: string) {}
        play() {
          played.push(this.src);
          return Promise.resolve();
        }
      },
    );
  });
  afterEach(() => {
    shell.uninstall();
    vi.unstubAllGlobals();
    settings.removeItem("zentrova.replySound.enabled");
  });

  it.each([
    ["off", "false"],
    ["on", "true"],
    ["never set", null],
  ])("plays the ding with the switch %s and leaves the switch as it was", async (_label, stored) => {
    if (stored === null) settings.removeItem("zentrova.replySound.enabled");
    else settings.setItem("zentrova.replySound.enabled", stored);
    await testReplySound();
    expect(played).toEqual([DEFAULT_REPLY_SOUND]);
    expect(settings.getItem("zentrova.replySound.enabled")).toBe(stored);
  });

  it("keeps the end of a reply silent while the switch is off, and plays it once on", async () => {
    setReplySoundEnabled(false);
    await playReplySound();
    expect(played).toEqual([]);
    setReplySoundEnabled(true);
    await playReplySound();
    expect(played).toEqual([DEFAULT_REPLY_SOUND]);
  });

  it("stays silent in silent mode, with the switch set back", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    setReplySoundEnabled(false);
    silent = true;
    await testReplySound();
    expect(played).toEqual([]);
    expect(settings.getItem("zentrova.replySound.enabled")).toBe("false");
  });
});
