// @vitest-environment jsdom
// The message list as a component: tool runs in a side-by-side panel drawn as their own rows,
// the action a system card carries, and the quote form taking the welcome view's place.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { createSystemCard, type TranscriptMessage } from "$features/chat";
import { quoteJourney } from "$features/quote-journey";
import { toolCards } from "$features/tool-cards";
import { loadMarkdownRenderer } from "$features/markdown";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import MessageList from "./MessageList.svelte";

class NoopObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

let next = 1;
const msg = (type: string, extra: Record<string, unknown> = {}) => ({ id: next++, type, content: "", receivedAt: 0, ...extra }) as TranscriptMessage;
const tool = (name: string, status = "success") => msg("tool", { toolEvent: { id: `toolu_${next}`, name, status, input: {}, result: "ok" } });

describe("the message list", () => {
  let app: ReturnType<typeof mount> | undefined;
  let shell: FakeShell;
  let actions: string[];

  // The cards' and the renderer's chunks are loaded once here, so each list draws at once.
  beforeAll(async () => {
    await Promise.all([toolCards.load(), loadMarkdownRenderer()]);
  });

  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    vi.stubGlobal("IntersectionObserver", NoopObserver);
    vi.stubGlobal("ResizeObserver", NoopObserver);
    shell = installFakeShell({});
    actions = [];
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  function show(messages: TranscriptMessage[], props: Record<string, unknown> = {}): ChatStore {
    const store = new ChatStore({ fresh: true });
    store.messages = messages;
    const context = new Map<string, unknown>([
      ["chatStore", store],
      ["systemAction", async (action: string) => void actions.push(action)],
    ]);
    app = mount(MessageList, { target: document.body, props, context });
    flushSync();
    return store;
  }

  const rowsOf = () =>
    [...document.querySelectorAll(".turn > .row")]
      .map((r) => ({
        kind: r.classList.contains("row-cargo") ? "cargo" : r.classList.contains("row-assistant") ? "assistant" : r.classList.contains("row-user") ? "user" : "other",
        groups: [...r.querySelectorAll(".tool-group")].map((g) => `${g.getAttribute("data-layout")}:${g.getAttribute("data-part")}`),
        tools: [...new Set([...r.querySelectorAll(".tool-group [data-tool-name]")].map((e) => e.getAttribute("data-tool-name")))],
        orphan: r.getAttribute("data-orphan"),
      }))
      .filter((r) => r.kind !== "other" || r.groups.length > 0);

  it.each([
    [
      "table",
      [
        { kind: "user", groups: [], tools: [], orphan: null },
        { kind: "assistant", groups: ["table:tg", "table:body"], tools: ["read_file", "list_files"], orphan: null },
        { kind: "other", groups: ["table:full"], tools: ["search_files"], orphan: null },
      ],
    ],
    [
      "cargo",
      [
        { kind: "user", groups: [], tools: [], orphan: null },
        { kind: "assistant", groups: [], tools: [], orphan: null },
        { kind: "cargo", groups: ["cargo:full"], tools: ["read_file", "list_files"], orphan: "false" },
        { kind: "cargo", groups: ["cargo:full"], tools: ["search_files"], orphan: "true" },
      ],
    ],
  ])("draws a run of tools in the %s layout", (layout, expected) => {
    // The question ends the first pair; the call after it opens a pair without text.
    show([msg("user", { content: "q" }), msg("assistant", { content: "Je regarde." }), tool("read_file"), tool("list_files", "error"), tool("ask_user"), tool("search_files")], { layout });
    expect(document.querySelector(".message-list")!.getAttribute("data-tool-layout")).toBe(layout);
    expect(rowsOf()).toEqual(expected);
  });

  it("draws a round whose reply has no text on the row of its tools, and a round with text on its own", () => {
    const usage = (n: number) => ({ tok_in: n, tok_out: 10, tok_cr: 0, tok_cw: 0 });
    const store = new ChatStore({ fresh: true });
    store.tokTableVisible = true;
    store.messages = [
      msg("user", { content: "q" }),
      msg("assistant", { content: "", usage: usage(100) }),
      tool("read_file"),
      msg("assistant", { content: "Voilà.", usage: usage(200) }),
    ];
    app = mount(MessageList, { target: document.body, props: {}, context: new Map<string, unknown>([["chatStore", store]]) });
    flushSync();
    const labelled = [...document.querySelectorAll(".turn > .row")]
      .filter((r) => r.querySelector(".round-label"))
      .map((r) => [r.classList.contains("row-assistant") ? "assistant" : "tools", r.querySelector(".round-label")!.textContent]);
    expect(labelled).toEqual([
      ["tools", "R1"],
      ["assistant", "R2"],
    ]);
  });

  it("shows a note in place of a turn that cannot be drawn, and the list goes on", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const broken = msg("assistant");
    Object.defineProperty(broken, "content", {
      get: () => {
        throw new Error("contenu illisible");
      },
    });
    const store = show([msg("user", { content: "première" }), broken, msg("assistant", { content: "suite" })]);
    expect(document.querySelector(".tail-turn .turn-failed")).not.toBeNull();
    // The next turn draws as usual.
    store.messages = [...store.messages, msg("user", { content: "troisième" }), msg("assistant", { content: "réponse **finale**" })];
    flushSync();
    expect(document.querySelector(".tail-turn .row-assistant strong")!.textContent).toBe("finale");
    expect(document.querySelector(".tail-turn")!.textContent).toContain("troisième");
  });

  it.each([
    { turns: 1000, first: 40 },
    { turns: 30, first: 30 },
  ])("mounts the newest of $turns turns first and the older ones a slice per frame, the waiting ones as high as their placeholders", async ({ turns, first }) => {
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    vi.stubGlobal("MessageChannel", undefined);
    const frame = async () => {
      for (const cb of frames.splice(0)) cb();
      await new Promise((r) => setTimeout(r, 0));
      flushSync();
    };
    const messages = Array.from({ length: turns * 2 }, (_, i) => msg(i % 2 ? "assistant" : "user", { content: `m${i}` }));
    show(messages);
    const drawn = () => [...document.querySelectorAll(".message-list > .turn")].map((t) => Number((t as HTMLElement).dataset.turnKey));
    const waiting = () => document.querySelector<HTMLElement>(".turns-waiting");
    // A long conversation draws its turns a frame after its view.
    if (first < turns) {
      expect(drawn()).toEqual([]);
      await frame();
    }
    expect(drawn()).toEqual(messages.filter((_, i) => i % 2 === 0).slice(-first).map((m) => m.id));
    if (first < turns) expect(waiting()!.style.height).toBe(`${(turns - first) * 200}px`);
    else expect(waiting()).toBeNull();
    await frame();
    if (first < turns) expect(drawn()).toHaveLength(first + 200);
    for (let i = 0; i < 10; i++) await frame();
    expect(drawn()).toHaveLength(turns);
    expect(drawn()[0]).toBe(messages[0]!.id);
    expect(waiting()).toBeNull();
  });

  it("puts the action a system card carries on a button that runs it", () => {
    show([
      msg("user", { content: "q" }),
      createSystemCard("**Contexte plein.**", { action: "ctx_handoff", actionLabel: "Reprendre dans un nouvel onglet", actionTone: "warn" }),
      createSystemCard("Carte sans action."),
    ]);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".system-action")];
    expect(buttons.map((b) => [b.textContent, b.dataset.tone])).toEqual([["Reprendre dans un nouvel onglet", "warn"]]);
    buttons[0]!.click();
    expect(actions).toEqual(["ctx_handoff"]);
  });

  const approval = (id: string, decisions: string[]) => ({ toolCall: { id, name: "write_file", input: { path: "a.txt", content: "x" } }, resolve: (d: string) => void decisions.push(d) });
  const framesOf = () => [...document.querySelectorAll(".approval-frame")].map((f) => f.getAttribute("data-tool-id"));

  it("shows a pending approval inline in an empty conversation, without the logo, and the welcome view once answered", async () => {
    const decisions: string[] = [];
    const store = show([]);
    expect(document.querySelector(".welcome-view")).not.toBeNull();
    expect(document.querySelectorAll(".welcome-block .bot-logo")).toHaveLength(1);
    store.pendingApproval = approval("c1", decisions) as never;
    flushSync();
    expect(document.querySelector(".welcome-view")).toBeNull();
    expect(document.querySelector(".welcome-block .bot-logo")).toBeNull();
    expect(framesOf()).toEqual(["c1"]);
    expect(document.querySelector(".welcome-block")!.classList.contains("wide")).toBe(true);
    store.pendingApproval = null;
    flushSync();
    expect(framesOf()).toEqual([]);
    expect(document.querySelector(".welcome-view")).not.toBeNull();
  });

  it("shows a pending question inline in an empty conversation, the logo on its row", () => {
    const store = show([]);
    store.pendingUserChoice = { callId: "q1", toolCall: { id: "q1", name: "ask_user", input: {} } };
    flushSync();
    expect(document.querySelector(".welcome-view")).toBeNull();
    expect([...document.querySelectorAll(".welcome-block .bot-logo")].map((l) => !!l.closest(".inline-question"))).toEqual([true]);
    expect(document.querySelector(".inline-question")!.getAttribute("data-call-id")).toBe("q1");
  });

  it("adds an approval row after the turns only for a call with no tool message waiting on it", () => {
    const waiting = msg("tool", { toolEvent: { id: "c1", name: "write_file", status: "pending_approval", input: { path: "a.txt" } } });
    const store = show([msg("user", { content: "écris" }), msg("assistant", { content: "J'écris." }), waiting]);
    store.pendingApproval = approval("c1", []) as never;
    flushSync();
    // Framed in the call's own card, once.
    expect(framesOf()).toEqual(["c1"]);
    expect(document.querySelector(".inline-approval")).toBeNull();
    store.pendingApproval = approval("c9", []) as never;
    flushSync();
    expect(framesOf()).toEqual(["c9"]);
    const row = document.querySelector(".inline-approval")!;
    expect(row.getAttribute("data-call-id")).toBe("c9");
    // One logo, below the approval row.
    const logos = [...document.querySelectorAll(".message-list .bot-logo")];
    expect(logos).toHaveLength(1);
    expect(row.compareDocumentPosition(logos[0]!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("shows the open quote form in the active tab in place of the welcome view", async () => {
    const journey = quoteJourney as unknown as { set(patch: Record<string, unknown>): void };
    journey.set({ formOpen: true });
    try {
      show([], { active: false });
      expect(document.querySelector(".welcome-view")).not.toBeNull();
      expect(document.querySelector(".quote-form-inline")).toBeNull();
      unmount(app!);
      show([], { active: true });
      expect(document.querySelector(".welcome-view")).toBeNull();
      // The form card loads with the first form shown.
      await vi.waitFor(() => {
        flushSync();
        expect(document.querySelector(".quote-form-inline")?.textContent).toContain("Nouveau devis");
      });
      journey.set({ formOpen: false });
      flushSync();
      expect(document.querySelector(".quote-form-inline")).toBeNull();
      expect(document.querySelector(".welcome-view")).not.toBeNull();
    } finally {
      journey.set({ formOpen: false });
    }
  });
});
