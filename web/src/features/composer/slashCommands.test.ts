import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSettingsForTests, settings } from "$lib/settings";
import type { TranscriptMessage } from "$features/chat";
import { createSlashRunner, resolveResume, sortConversationList, SLASH_TEXTS, toSendCommand, trustCommand, TRUST_DEFAULT_KEY, type SlashRunnerDeps, type SlashStore } from "./slashCommands";
import { createMockStreamRunner, extendMockText, MOCK_DEMO_TEXT, startMockReplyStream } from "$features/mock-stream/mockStream";
import { parseSlashCommand, skillsToSlashCommands } from "$features/slash-commands";

const LIST = sortConversationList([
  { convId: "c-old", title: "Réunion Éditoriale", messageCount: 4, savedAt: 10, lastMessageAt: 10, starred: false },
  { convId: "c-new", title: "Budget 2026", messageCount: 2, savedAt: 30, lastMessageAt: 30, starred: false },
  { convId: "c-star", title: "", messageCount: 9, savedAt: 5, starred: true },
  { convId: "c-empty", title: "Vide", messageCount: 0, savedAt: 99, starred: false },
  { convId: "c-mid", title: "Budget perso", messageCount: 1, savedAt: 20, lastMessageAt: 20, starred: false },
]);

function makeStore(over: Partial<SlashStore> = {}): SlashStore {
  return {
    convId: "c-new",
    messages: [],
    inputText: "/x",
    slashSuggestions: [],
    slashIndex: 0,
    slashQuery: "",
    slashRange: null,
    showHistory: false,
    trustMode: false,
    availableModels: [
      { id: "claude-sonnet-4-6", display_name: "Sonnet 4.6" },
      { id: "gpt-5", display_name: "GPT-5" },
    ],
    selectedModel: "claude-sonnet-4-6",
    chatState: "idle",
    sendInFlight: false,
    projectPath: "/home/u/p",
    ...over,
  };
}

function runner(store: SlashStore, over: Partial<SlashRunnerDeps> = {}) {
  const calls: string[] = [];
  const deps: SlashRunnerDeps = {
    store,
    flavor: "public",
    skillCommands: () => skillsToSlashCommands([{ name: "revue", description: "Relire", skillPath: "/s/revue/SKILL.md" }]),
    newConversation: () => void calls.push("new"),
    loadConversationFromHistory: (id) => void calls.push(`load:${id}`),
    listConversations: async () => LIST,
    renameConversation: (id, title) => void calls.push(`rename:${id}:${title}`),
    openModelPicker: (f) => void calls.push(`modelPicker:${f}`),
    selectModel: (id) => void calls.push(`model:${id}`),
    openOpenProjectPicker: (f) => void calls.push(`projectPicker:${f}`),
    acceptOpenProjectPick: (p) => void calls.push(`open:${p.path}`),
    openProjectCandidates: () => [
      { label: "site", path: "/home/u/site" },
      { label: "notes", path: "/home/u/notes" },
    ],
    currentProjectPath: () => store.projectPath,
    emitApiEventSafe: (name, data) => void calls.push(`${name}:${JSON.stringify(data)}`),
    runPeek: async () => ({ output: "mémoire ok", isError: false }),
    dispatch: (event, detail) => void calls.push(`${event}${detail ? JSON.stringify(detail) : ""}`),
    ...over,
  };
  return { ...createSlashRunner(deps), calls };
}

const texts = (store: SlashStore) => store.messages.map((m: TranscriptMessage) => m.content);

describe("/resume", () => {
  it("lists starred first, then the newest, without empty conversations", () => {
    expect(LIST.map((c) => [c.convId, c.title])).toEqual([
      ["c-star", "Nouvelle conversation"],
      ["c-new", "Budget 2026"],
      ["c-mid", "Budget perso"],
      ["c-old", "Réunion Éditoriale"],
    ]);
  });

  it.each([
    ["2", "load", "c-new"],
    ["4", "load", "c-old"],
    ["5", "no-match", null],
    ["02", "load", "c-new"], // not a number: "Budget 2026" holds it
    ["c-mid", "load", "c-mid"],
    ["reunion editoriale", "load", "c-old"],
    ["budget", "list", null],
    ["rien", "no-match", null],
  ])("/resume %s → %s", (arg, kind, convId) => {
    const r = resolveResume(LIST, arg);
    expect(r.kind).toBe(kind);
    if (convId) expect(r.kind === "load" && r.conv.convId).toBe(convId);
  });

  it("shows the list card, marks the active one, and answers an empty history", async () => {
    const store = makeStore();
    const r = runner(store);
    await r.runSlashCommand({ name: "/resume", args: "" });
    expect(texts(store)[0]).toBe(
      [
        "Conversations restaurables :",
        "1. **Nouvelle conversation** — 9 msg",
        "2. **Budget 2026** — 2 msg · actif",
        "3. **Budget perso** — 1 msg",
        "4. **Réunion Éditoriale** — 4 msg",
        "",
        "Usage : `/resume 1`, `/resume <titre>` ou `/resume <convId>`.",
      ].join("\n"),
    );
    await r.runSlashCommand({ name: "/resume", args: "2" });
    expect(r.calls).toEqual(["load:c-new"]);
    await r.runSlashCommand({ name: "/resume", args: " zzz " });
    expect(texts(store).at(-1)).toBe("Aucune conversation ne matche `zzz`.");
    const empty = makeStore();
    await runner(empty, { listConversations: async () => [] }).runSlashCommand({ name: "/resume", args: "" });
    expect(texts(empty)).toEqual([SLASH_TEXTS.resumeNone]);
  });
});

describe("/trust", () => {
  beforeEach(() => resetSettingsForTests());

  it.each([
    ["", false, false, { session: true }],
    ["on", false, false, { session: true }],
    ["ON", false, false, { session: true }],
    ["off", true, false, { session: false, notice: SLASH_TEXTS.trustSessionOff }],
    ["status", true, false, { notice: "Trust session : **on** · Trust défaut : **off**" }],
    ["onn", false, false, { notice: SLASH_TEXTS.trustUsage }],
    ["yes", false, false, { notice: SLASH_TEXTS.trustUsage }],
    ["default", false, true, { notice: "Trust défaut : **on**" }],
    ["default status", false, false, { notice: "Trust défaut : **off**" }],
    ["default off", false, true, { default: false, notice: SLASH_TEXTS.trustDefaultOff }],
    ["default on", false, false, { default: true, card: SLASH_TEXTS.trustDefaultOn }],
    ["DEFAULT ON", false, false, { default: true, card: SLASH_TEXTS.trustDefaultOn }],
    ["default oui", false, false, { notice: SLASH_TEXTS.trustUsage }],
  ])("/trust %j (session %s, default %s)", (args, session, def, expected) => {
    const out = trustCommand(args, session, def);
    expect(out).toMatchObject(expected);
    if (!("session" in expected)) expect(out.session).toBeUndefined();
    if (!("default" in expected)) expect(out.default).toBeUndefined();
  });

  it("adds the default hint only when both were off, writes the default and tells the automation", async () => {
    expect(trustCommand("on", false, false).card).toBe(`${SLASH_TEXTS.trustSessionOn}\n\n${SLASH_TEXTS.trustDefaultHint}`);
    expect(trustCommand("on", false, true).card).toBe(SLASH_TEXTS.trustSessionOn);
    const store = makeStore();
    const r = runner(store);
    await r.runSlashCommand({ name: "/trust", args: "default on" });
    expect(settings.getItem(TRUST_DEFAULT_KEY)).toBe("1");
    await r.runSlashCommand({ name: "/trust", args: "" });
    expect(store.trustMode).toBe(true);
    await r.runSlashCommand({ name: "/trust", args: "default off" });
    expect(settings.getItem(TRUST_DEFAULT_KEY)).toBeNull();
    expect(r.calls).toEqual(['trust_changed:{"enabled":true}']);
    expect(store.inputText).toBe("");
  });
});

describe("other handlers", () => {
  it("/help shows the help card, /history opens the panel, /clear starts anew, /bienvenue replays the tour", async () => {
    const store = makeStore();
    const r = runner(store);
    await r.runSlashCommand({ name: "/help", args: "" });
    expect(store.messages[0]).toMatchObject({ format: "card" });
    expect(texts(store)[0]).toContain("- `/revue` — Relire _(skill)_");
    await r.runSlashCommand({ name: "/history", args: "" });
    await r.runSlashCommand({ name: "/clear", args: "" });
    await r.runSlashCommand({ name: "/bienvenue", args: "" });
    expect([store.showHistory, r.calls]).toEqual([true, ["new", "zentrova:welcome-replay"]]);
  });

  it("/ke-takeover is a developer command the page runs with its words", async () => {
    const asked: string[] = [];
    const r = runner(makeStore(), { flavor: "developer", takeover: async (args) => void asked.push(args) });
    const parsed = r.parse("/ke-takeover 2")!;
    await r.runSlashCommand({ name: parsed.cmd.name, args: parsed.args });
    expect([parsed.cmd.forwardToLLM ?? false, asked]).toEqual([false, ["2"]]);
    expect(runner(makeStore()).parse("/ke-takeover 2")).toBeNull();
  });

  it("/rename renames a saved conversation only", async () => {
    const store = makeStore();
    const r = runner(store);
    await r.runSlashCommand({ name: "/rename", args: "  Nouveau titre " });
    await r.runSlashCommand({ name: "/rename", args: "" });
    store.convId = "jamais-sauvee";
    await r.runSlashCommand({ name: "/rename", args: "x" });
    expect(r.calls).toEqual(["rename:c-new:Nouveau titre"]);
    expect(texts(store)).toEqual([SLASH_TEXTS.renamed("Nouveau titre"), SLASH_TEXTS.renameUsage, SLASH_TEXTS.renameUnsaved]);
  });

  it("/model by id or name, a picker without argument, a notice without a match", async () => {
    const store = makeStore();
    const r = runner(store);
    await r.runSlashCommand({ name: "/model", args: "gpt" });
    await r.runSlashCommand({ name: "/model", args: "claude-sonnet-4-6" });
    await r.runSlashCommand({ name: "/model", args: "zzz" });
    store.inputText = "/model";
    await r.runSlashCommand({ name: "/model", args: "" });
    expect(r.calls).toEqual(["model:gpt-5", "model:claude-sonnet-4-6", "modelPicker:"]);
    expect(texts(store)).toEqual(["Modèle changé : **GPT-5** (`gpt-5`)", "Modèle changé : **Sonnet 4.6** (`claude-sonnet-4-6`)", "Aucun modèle ne matche `zzz`."]);
    expect(store.inputText).toBe("/model");
  });

  it("/open: the dialog without argument, the best recent project, else the picker", async () => {
    const r = runner(makeStore());
    await r.runSlashCommand({ name: "/open", args: "" });
    await r.runSlashCommand({ name: "/open", args: "nts" });
    await r.runSlashCommand({ name: "/open", args: "qqq" });
    expect(r.calls).toEqual(['zentrova:open-project{"dialog":true}', "open:/home/u/notes", "projectPicker:qqq"]);
  });

  it("/peek: a card settled by the tool, or the open-project notice", async () => {
    const store = makeStore();
    const inputs: unknown[] = [];
    const r = runner(store, { runPeek: async (input) => (inputs.push(input), { output: "mémoire ok", isError: false }) });
    await r.runSlashCommand({ name: "/peek", args: "--force_read" });
    expect(inputs).toEqual([{ force_read: true }]);
    expect(store.messages[0]!.toolEvent).toMatchObject({ name: "peek", status: "success", result: "mémoire ok" });
    expect((store.messages[0]!.toolEvent as { id: string }).id).toMatch(/^slash-peek-/);
    const failing = makeStore();
    await runner(failing, { runPeek: async () => Promise.reject(new Error("boom")) }).runSlashCommand({ name: "/peek", args: "" });
    expect(failing.messages[0]!.toolEvent).toMatchObject({ status: "error", result: "peek échoué : boom" });
    const none = makeStore({ projectPath: "" });
    await runner(none).runSlashCommand({ name: "/peek", args: "" });
    expect(none.messages[0]).toMatchObject({ content: SLASH_TEXTS.peekNeedsProject, systemAction: "open_project", systemActionTone: "warn" });
  });

  it("applies /trust at once while a reply streams and leaves /help to the queue", async () => {
    const store = makeStore({ chatState: "streaming", trustMode: true, inputText: "/trust off" });
    const r = runner(store);
    expect(r.liveApplySlashCommand("/help")).toBe(false);
    expect(r.liveApplySlashCommand("/checkout")).toBe(false);
    expect(r.liveApplySlashCommand("/trust off")).toBe(true);
    await vi.waitFor(() => expect(store.trustMode).toBe(false));
    expect(store.messages[0]).toMatchObject({ type: "user", command: true, content: "/trust off", commandSpan: { start: 0, end: 6 } });
    expect(store.inputText).toBe("");
    expect(runner(makeStore()).liveApplySlashCommand("/trust off")).toBe(false);
  });

  it("gives the send flow the parsed command with its span and former name", () => {
    const skills = skillsToSlashCommands([
      { name: "short", description: "s", skillPath: "builtin:skills/short/SKILL.md" },
      { name: "court", description: "c", skillPath: "/s/court.md", redirectTo: "short" },
    ]);
    expect(toSendCommand(parseSlashCommand("/court 3 2 10", skills, "public")!)).toEqual({
      name: "/short",
      args: "3 2 10",
      forwardToLLM: true,
      skillPath: "builtin:skills/short/SKILL.md",
      span: { start: 0, end: 6 },
      formerName: "/court",
    });
  });
});

describe("mock stream", () => {
  afterEach(() => vi.useRealTimers());

  const play = (slowdownMs: number) =>
    new Promise<string[]>((resolve) => {
      const chunks: string[] = [];
      startMockReplyStream({ text: MOCK_DEMO_TEXT.slice(0, 400), slowdownMs, chunkChars: 0, onChunk: (c) => chunks.push(c), onDone: () => resolve(chunks) });
    });

  it("cuts the text the same way on every run, in chunks of 1 to 8 characters", async () => {
    const [a, b] = await Promise.all([play(0), play(0)]);
    expect(a).toEqual(b);
    expect(a.join("")).toBe(MOCK_DEMO_TEXT.slice(0, 400));
    expect(a.every((c) => c.length >= 1 && c.length <= 8)).toBe(true);
    expect(new Set(a.map((c) => c.length)).size).toBeGreaterThan(3);
  });

  it("extends or cuts the text to the asked length", () => {
    expect(extendMockText("abc", 0)).toBe("abc");
    expect(extendMockText("abc", 2)).toBe("ab");
    expect(extendMockText("abc", 8)).toBe("abc\n\nabc");
  });

  it("plays into a reply while idle, gives the first chunk at once, and finishes it", async () => {
    vi.useFakeTimers();
    const store = { messages: [] as TranscriptMessage[], chatState: "idle" };
    createMockStreamRunner(store).run({ text: "Bonjour le monde", chunkChars: 5, slowdownMs: 10 });
    expect(store.messages.map((m) => [m.type, m.content])).toEqual([
      ["user", "[mock] Long answer (test smooth streaming)"],
      ["assistant", "Bonjo"],
    ]);
    await vi.runAllTimersAsync();
    expect(store.messages[1]).toMatchObject({ content: "Bonjour le monde", streaming: false });
    expect(store.chatState).toBe("idle");
    const busy = { messages: [] as TranscriptMessage[], chatState: "streaming" };
    createMockStreamRunner(busy).run({});
    expect(busy.messages).toEqual([]);
  });
});
