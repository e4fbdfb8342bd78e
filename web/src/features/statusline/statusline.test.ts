// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { settings } from "$lib/settings";
import { createUserMessage } from "$features/chat";
import { unsafeBashState } from "$features/agent-loop";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import StatusLine from "./StatusLine.svelte";
import { cutLabel, describeCwd } from "./cwd";
import { HABITS_KEY, INITIAL_MODEL_KEY, isUsual, readHabits, recordStatuslineHabit, resetHabitsForTests } from "./habits";
import { contextLines, jobsBadge, modelGroups, paceIcons, paceRatio, paceText, paceWarning, providerLabel, thinkingLevels, thinkingRelease, thinkingValueText } from "./widgets";
import { ollamaUnavailableText, parseOllamaUsage, staleMinutes } from "./ollamaUsage";
import { latestRecordedBreakdown, payloadPartOf, rebuildRequestPayload } from "./payload";

describe("describeCwd", () => {
  const P = "/home/u/proj";
  it.each([
    ["the project root", P, null],
    ["no shell folder", null, null],
    ["a sub-folder", `${P}/src/lib`, { label: "src/lib", worktree: null, branch: null, cwd: "src/lib" }],
    [
      "src of a repair worktree",
      `${P}/.claude/worktrees/is-12-fix-login-0a1b2c3d/src`,
      { label: "fix-login/src", worktree: "is-12-fix-login-0a1b2c3d", branch: "is/12-fix-login-0a1b2c3d", cwd: ".claude/worktrees/is-12-fix-login-0a1b2c3d/src" },
    ],
    ["another worktree", `${P}/.claude/worktrees/essai`, { label: "essai", worktree: "essai", branch: null, cwd: ".claude/worktrees/essai" }],
    ["a folder outside the project", "/tmp/ailleurs", { label: "/tmp/ailleurs", worktree: null, branch: null, cwd: "/tmp/ailleurs" }],
  ])("%s", (_name, cwd, expected) => {
    expect(describeCwd(P, cwd)).toEqual(expected);
  });

  it("is nothing without a project, and a project opened inside a worktree shows it", () => {
    expect(describeCwd("", "/x")).toBeNull();
    expect(describeCwd("/p/.claude/worktrees/is-3-menu-9f00ab12/", null)).toMatchObject({ label: "menu", branch: "is/3-menu-9f00ab12" });
  });

  it.each([
    ["a".repeat(18), "a".repeat(18)],
    ["a".repeat(19), `${"a".repeat(17)}…`],
  ])("cuts %s", (label, shown) => expect(cutLabel(label)).toBe(shown));
});

describe("the habit rule", () => {
  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    settings.removeItem(HABITS_KEY);
    settings.removeItem(INITIAL_MODEL_KEY);
    resetHabitsForTests();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("keeps the initial model usual for 4 sends, then follows a quarter share", () => {
    const store = { selectedModel: "m-rare", projectPath: "/p", executionMode: "chat" };
    for (let i = 0; i < 4; i++) recordStatuslineHabit(store);
    expect(isUsual("model", "claude-sonnet-4-6")).toBe(true);
    expect(isUsual("model", "m-rare")).toBe(false);
    expect(isUsual("mode", "agent")).toBe(true);
    recordStatuslineHabit({ ...store, selectedModel: "m-other" });
    expect(isUsual("model", "m-rare")).toBe(true);
    expect(isUsual("model", "claude-sonnet-4-6")).toBe(false);
    expect(isUsual("model", "m-other")).toBe(false);
    expect(isUsual("mode", "chat")).toBe(true);
    expect(readHabits().project).toEqual({ "/p": 5 });
    expect(settings.getItem(INITIAL_MODEL_KEY)).toBe("claude-sonnet-4-6");
  });

  it.each([["not json"], ['{"model":{},"project":{}}'], ['{"model":[],"project":{},"mode":{}}'], ['{"model":{"a":-1},"project":{},"mode":{}}']])(
    "ignores bad saved counts %s",
    (raw) => {
      settings.setItem(HABITS_KEY, raw);
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      expect(readHabits()).toEqual({ model: {}, project: {}, mode: {} });
      expect(warn.mock.calls[0]?.[0]).toBe("[statusline-habits] invalid saved counts");
      warn.mockRestore();
    },
  );
});

describe("widgets", () => {
  it("writes an unknown context limit as inconnue and dashes", () => {
    expect(contextLines(12_345, 0).slice(1, 5)).toEqual(["Tokens : 12\u202f345", "Capacité du modèle : inconnue", "Utilisation : —", "Disponible : —"]);
    const over = contextLines(250_000, 200_000);
    expect(over[3]).toBe("Utilisation : 125 %");
    expect(over[4]).toBe("Disponible : 0 tokens");
  });

  it.each([
    [60, 40, "🔥", " · consommation ×1.5 plus rapide que le temps", true],
    [20, 60, "❄️😴", " · consommation ×2 plus lente que le temps", false],
    [10, 70, "❄️😴🥶🫥", " · consommation ×3 plus lente que le temps", false],
    [50, 50, "", "", false],
    [100, 20, "🔥😱🥵💀", " · consommation ×3 plus rapide que le temps", true],
  ])("a window used %s %% at %s %% elapsed gives %s", (used, elapsed, icons, text, warn) => {
    const r = paceRatio(used, elapsed);
    expect([paceIcons(r), paceText(r), paceWarning(r)]).toEqual([icons, text, warn]);
  });

  it("maps thinking levels per model and releases without a move to auto", () => {
    expect(thinkingLevels({ reasoning_levels: ["high", "low", "medium"] })).toEqual(["low", "medium", "high"]);
    expect(thinkingLevels({ reasoning_levels: ["none", "xhigh", "odd"] })).toEqual(["none", "max"]);
    expect(thinkingLevels(null)).toEqual([]);
    expect(thinkingValueText("high", ["low", "medium", "high"])).toBe("High");
    expect(thinkingValueText("high", ["none", "high"])).toBe("On");
    expect(thinkingValueText("auto", ["low"])).toBe("défaut du modèle");
    expect(thinkingRelease("medium", "medium", false)).toBe("auto");
    expect(thinkingRelease("medium", "medium", true)).toBe("medium");
  });

  it("groups the catalogue with a Codex group first", () => {
    const groups = modelGroups(
      [
        { id: "g", provider: "openai", ok_codex: true },
        { id: "c", provider: "claude" },
        { id: "x", provider: "openai", codex_only: true, ok_codex: true },
      ],
      true,
    );
    expect(groups.map((g) => [g.label, g.models.map((m) => m.id)])).toEqual([
      ["OpenAI", ["g", "x"]],
      ["OpenAI (API)", ["g"]],
      ["Claude", ["c"]],
    ]);
    expect(providerLabel("qwen", false)).toBe("Qwen");
    expect(jobsBadge(2, 1).text).toBe("BG 2+1");
    expect(jobsBadge(1, 0).text).toBe("BG 1");
  });
});

describe("the Ollama usage reply", () => {
  const now = Date.UTC(2026, 0, 5, 12);
  it("reads limits, totals with estimated windows, totals without cost and stale replies", () => {
    const limits = parseOllamaUsage({ limits: { session: { usage: 0.42, models: [{ name: "gpt-oss", request_count: 3 }, { x: 1 }] } } }, now);
    expect(limits.windows).toEqual([{ kind: "session", used_percent: 42, request_count: 3, models: [{ name: "gpt-oss", request_count: 3 }] }]);
    expect(() => parseOllamaUsage({ limits: { weekly: { usage: "x" } } })).toThrow("weekly.usage absent ou non numérique");

    const estimated = parseOllamaUsage({ totals: { request_count: 9 }, buckets: [], kelvra_cost: { session: [{ cost_usd: 0.024 }], weekly: { cost_usd: 0.299 } } }, now);
    expect(estimated.windows.map((w) => [w.kind, Math.round(w.used_percent * 100) / 100, w.estimated])).toEqual([
      ["session", 0.5, true],
      ["weekly", 1, true],
    ]);

    const bare = parseOllamaUsage({ totals: { request_count: 4 } }, now);
    expect(ollamaUnavailableText(bare, null)).toBe("Usage Ollama indisponible — backend sans kelvra_cost (SaaS à déployer)");
    expect(() => parseOllamaUsage({ foo: 1, bar: 2 })).toThrow("forme d'usage inconnue (clés : foo, bar)");
    expect(() => parseOllamaUsage({})).toThrow("forme d'usage inconnue (clés : aucune)");

    const stale = parseOllamaUsage({ stale_s: 300, limits: {} }, now);
    expect(staleMinutes(stale, now)).toBe(5);
    expect(staleMinutes(parseOllamaUsage({ limits: {} }, now), now)).toBeNull();
  });
});

describe("payload reconstruction", () => {
  it("rebuilds the request with counted tools only and maps gauge categories", async () => {
    const transcript = [
      { id: 1, type: "user", content: "liste" },
      { id: 2, type: "assistant", content: "" },
      { id: 3, type: "tool", toolEvent: { id: "t1", name: "run_bash", input: { command: "ls" }, status: "success", result: "a" } },
      { id: 4, type: "tool", toolEvent: { id: "t2", name: "run_bash", input: { command: "rm" }, status: "pending_approval" } },
      { id: 5, type: "assistant", content: "", interrupted: true, payloadBreakdown: { system: 10 } },
    ];
    const req = await rebuildRequestPayload(transcript as never, "sys", [], { convId: "c" });
    expect(req).toMatchObject({ model: "inconnu", tools: [], web_search: false, disable_server_tools: true, message_index: 5, client_version: "reconstruit", conv_id: "c" });
    expect(req.messages.map((m: any) => m.role)).toEqual(["user", "assistant", "user", "assistant"]);
    expect(req.messages[1].content.map((b: any) => b.id)).toEqual(["t1"]);
    expect((await rebuildRequestPayload([], null, null)).tools).toBeNull();
    expect(latestRecordedBreakdown(transcript)).toEqual({ system: 10 });
    expect(["base", "catalog", "toolUses", "tool_result", "meta", "nope"].map(payloadPartOf)).toEqual(["system", "system", "tool_use", "tool_result", "meta", null]);
  });
});

describe("the StatusLine view", () => {
  let app: ReturnType<typeof mount> | undefined;
  let shell: FakeShell;
  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    shell = installFakeShell({ unsafe_bash_get_enabled: () => true });
    unsafeBashState.loaded = false;
    unsafeBashState.enabled = false;
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);

  it("locks the mode picker once a message exists and toggles the warnings", async () => {
    const store = new ChatStore({ fresh: true });
    store.projectPath = "/home/u/proj";
    store.runBashCwd = "/home/u/proj/.claude/worktrees/is-12-fix-login-0a1b2c3d/src";
    app = mount(StatusLine, { target: document.body, props: { store } });
    flushSync();
    expect(button("Mode Zentrova")!.disabled).toBe(false);
    expect(document.querySelector(".cwd-label")!.textContent).toBe("fix-login/src");
    await vi.waitFor(() => {
      flushSync();
      expect(button("Bash hors sandbox actif — ouvrir Settings et désactiver")).not.toBeNull();
    });
    expect(button("Trust session actif — cliquer pour désactiver")).toBeNull();
    store.trustMode = true;
    store.messages = [createUserMessage("salut")];
    flushSync();
    expect(button("Mode Zentrova")!.disabled).toBe(true);
    expect(button("Mode Zentrova")!.title).toBe("Le mode est fixé pour cette conversation");
    button("Trust session actif — cliquer pour désactiver")!.click();
    flushSync();
    expect(store.trustMode).toBe(false);
    expect(button("Trust session actif — cliquer pour désactiver")).toBeNull();
  });

  it("shows no unsafe-bash warning when the switch cannot be read", async () => {
    shell.on("unsafe_bash_get_enabled", () => {
      throw "down";
    });
    const store = new ChatStore({ fresh: true });
    app = mount(StatusLine, { target: document.body, props: { store } });
    await vi.waitFor(() => expect(unsafeBashState.loaded).toBe(true));
    flushSync();
    expect(button("Bash hors sandbox actif — ouvrir Settings et désactiver")).toBeNull();
  });
});
