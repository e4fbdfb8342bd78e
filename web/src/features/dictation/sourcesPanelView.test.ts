// @vitest-environment jsdom
// The sources bubble as a component: rows in order, a row chosen with the keys or a click, a word
// added to the vocabulary, and the model exchanges drawn as text however they are written.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { fakeStoreService, installFakeShell, MemoryStorage, type FakeShell, type FakeStoreService } from "$lib/testing/fakeShell";
import { initSettings, resetSettingsForTests, settings } from "$lib/settings";
import { CSS_CONFIG_KEY } from "$lib/tuning";
import { setFlavor } from "$lib/flavor";
import type { LlmExchange } from "./dictationPick";
import type { PickRow } from "./dictationPickSession";
import { getDictationGlossaryTerms } from "../dictation-door/dictationSettings";
import SourcesPanel from "./SourcesPanel.svelte";
import { alignToReference, columnWidths, defaultRowIndex, panelKeyAction, referenceText, rowDisplayText, rowsFromPipelineUpdate } from "./sourcesPanel";

const row = (id: string, text: string, status: PickRow["status"] = "ok", extra: Partial<PickRow> = {}): PickRow => ({ id, label: id, family: "base", status, text, ms: 1200, ...extra });
const HOSTILE = '<img src=x onerror="window.pwned=1"><b>gras</b>';
const exchange = (over: Partial<LlmExchange> = {}): LlmExchange => ({
  kind: "final",
  role: "final",
  model: "mistral-small-latest",
  systemPrompt: "Tu corriges des dictées.",
  userMessage: "Consignes.\n[realtime] bonjour",
  userMessageParts: { instructions: "Consignes.", context: "", contextSections: [] } as unknown as LlmExchange["userMessageParts"],
  assistantResponse: HOSTILE,
  status: "ok",
  startedAt: 1_700_000_000_000,
  durationMs: 900,
  inflight: 1,
  ...over,
});

describe("the bubble's logic", () => {
  it("orders the default row: final unless echoing, else union, else the first ready", () => {
    expect(defaultRowIndex([row("voxtral-raw", "a"), row("stt-union", "b"), row("final-llm", "c")])).toBe(2);
    expect(defaultRowIndex([row("voxtral-raw", "a"), row("stt-union", "b"), row("final-llm", "c", "ok", { echoSuspect: "écho" })])).toBe(1);
    expect(defaultRowIndex([row("voxtral-batch-raw", "", "error"), row("voxtral-raw", "a")])).toBe(1);
  });

  it.each([
    [row("r", "", "running", { note: "dictée en cours…" }), "dictée en cours…"],
    [row("r", "", "running"), "en cours…"],
    [row("e", "", "error", { note: "échec : 503" }), "échec : 503"],
    [row("e", "", "error", { note: "x", action: { label: "Activer Parakeet", detail: "", command: "c" } }), "Activer Parakeet"],
    [row("e", "", "error"), "indispo"],
    [row("p", "", "pending"), "à venir"],
  ])("shows a row without alignment by status %#", (r, want) => expect(rowDisplayText(r)).toBe(want));

  it("aligns a row word by word against the reference", () => {
    const ref = referenceText([row("voxtral-raw", "bonjour a tous"), row("stt-union", "Bonjour à tous les amis")]);
    expect(ref).toBe("Bonjour à tous les amis");
    const a = alignToReference("bonjour a tous", ref);
    expect(a).toEqual(["bonjour", "a", "tous", "", ""]);
    expect(columnWidths([a, alignToReference(ref, ref)])).toEqual([7, 3, 4, 3, 4]);
  });

  it.each([
    [{ mode: "ephemeral", recording: false, clicked: false, viewerOpen: false }, "a", "close"],
    [{ mode: "ephemeral", recording: false, clicked: true, viewerOpen: false }, "a", "none"],
    [{ mode: "ephemeral", recording: false, clicked: true, viewerOpen: false }, "Escape", "close-consume"],
    [{ mode: "ephemeral", recording: false, clicked: true, viewerOpen: false }, " ", "close"],
    [{ mode: "ephemeral", recording: true, clicked: false, viewerOpen: false }, "a", "none"],
    [{ mode: "picking", recording: false, clicked: false, viewerOpen: false }, " ", "select-space"],
    [{ mode: "picking", recording: true, clicked: false, viewerOpen: false }, "Enter", "none"],
    [{ mode: "picking", recording: false, clicked: false, viewerOpen: true }, "Escape", "viewer-close"],
  ] as const)("answers a key %#", (state, key, want) => expect(panelKeyAction(state, key)).toBe(want));

  it("makes the rows of an ordinary dictation from the pipeline's update", () => {
    const lane = (text: string, status: "ok" | "error" | "running" = "ok") => ({ status, text, ms: 100, costEur: null });
    const rows = rowsFromPipelineUpdate({
      phase: "resolved",
      realtime: lane("bonjour"),
      batch: lane("", "error"),
      sourceMetrics: [],
      sourcesTotalMs: 900,
      unionText: "Bonjour",
      final: { status: "ok", text: "Bonjour.", metric: { model: "m", ms: 300, costEur: 0.001, ok: true }, llmExchanges: [] },
    });
    expect(rows.map((r) => [r.id, r.status, r.text])).toEqual([
      ["voxtral-raw", "ok", "bonjour"],
      ["voxtral-batch-raw", "error", ""],
      ["stt-union", "ok", "Bonjour"],
      ["final-llm", "ok", "Bonjour."],
    ]);
  });
});

describe("the sources bubble", () => {
  let app: ReturnType<typeof mount> | undefined;
  let shell: FakeShell;
  let chosen: Array<[string, boolean]>;
  let closed: number;
  let files: FakeStoreService;

  beforeEach(async () => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    resetSettingsForTests();
    files = fakeStoreService();
    shell = installFakeShell(files.handlers);
    await initSettings();
    chosen = [];
    closed = 0;
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  const show = (props: { mode: "ephemeral" | "picking"; rows: PickRow[] }) => {
    app = mount(SourcesPanel, {
      target: document.body,
      props: { ...props, onSelect: (t: string, s: boolean) => void chosen.push([t, s]), onClose: () => void closed++ },
    });
    flushSync();
  };
  const press = (key: string) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    window.dispatchEvent(e);
    flushSync();
    return e;
  };
  const labels = () => [...document.querySelectorAll("tr.source-row")].map((r) => r.getAttribute("data-row"));

  it("lists the lanes, the union and the final row in their zones; a failed lane is not selectable", () => {
    show({ mode: "picking", rows: [row("voxtral-raw", "bonjour"), row("voxtral-batch-raw", "bonjour"), row("local-batch", "", "error", { note: "helper absent" }), row("stt-union", "bonjour")] });
    expect(document.querySelector("header strong")?.textContent).toBe("Alternatives");
    expect(labels()).toEqual(["voxtral-raw", "voxtral-batch-raw", "local-batch", "stt-union"]);
    expect(document.querySelector('[data-row="local-batch"]')?.classList.contains("disabled")).toBe(true);
    expect(document.querySelector('[data-row="local-batch"] .text')?.textContent).toBe("helper absent");
    expect(document.querySelector("tr.placeholder")?.textContent).toContain("en attente…");
    // Enter chooses the highlighted (union) row; the failed lane is skipped by the arrows.
    press("ArrowUp");
    press("ArrowUp");
    expect(document.querySelector("tr.source-row.active")?.getAttribute("data-row")).toBe("voxtral-raw");
    const e = press("Enter");
    expect([chosen, e.defaultPrevented]).toEqual([[["bonjour", false]], true]);
  });

  it("closes an unclicked ephemeral bubble at any key, and after a click only at Escape or Space", () => {
    show({ mode: "ephemeral", rows: [row("voxtral-raw", "bonjour")] });
    expect(document.querySelector("header strong")?.textContent).toBe("Sources");
    expect(press("a").defaultPrevented).toBe(false);
    expect(closed).toBe(1);
    document.querySelector("section")!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    flushSync();
    press("a");
    expect(closed).toBe(1);
    expect(press("Escape").defaultPrevented).toBe(true);
    expect(closed).toBe(2);
  });

  it("adds a word to the vocabulary and says when it is known already", async () => {
    show({ mode: "ephemeral", rows: [row("voxtral-raw", "Velmora arrive")] });
    (document.querySelector(".vocab button") as HTMLButtonElement).click();
    flushSync();
    const input = document.querySelector<HTMLInputElement>(".vocab-form input")!;
    input.value = "Velmora";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    document.querySelector<HTMLFormElement>(".vocab-form")!.requestSubmit();
    await vi.waitFor(() => expect(document.querySelector(".vocab-message")?.textContent).toBe("Ajouté : Velmora"));
    expect(getDictationGlossaryTerms()).toContain("Velmora");
    expect(String(files.files.get("settings.json")?.get("zentrova.dictationPick.glossary"))).toContain("Velmora");
    input.value = "velmora";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    document.querySelector<HTMLFormElement>(".vocab-form")!.requestSubmit();
    await vi.waitFor(() => expect(document.querySelector(".vocab-message")?.textContent).toBe("Déjà dans le vocabulaire."));
  });

  it("draws the statistic columns the model-call tables' setting shows, in its order", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ llmtab_debit_fmt: "216/s", llmtab_debit_pos: 1, llmtab_cout_fmt: "0.0047 €", llmtab_delta_fmt: "+1320ms", llmtab_duree_fmt: "masquée" }));
    const calls = [
      exchange({ role: "warm", kind: "interim", durationMs: 400, costEur: 0.0001 }),
      exchange({ startedAt: 1_700_000_000_700, durationMs: 1200, ttfcMs: 200, costEur: 0.002, usage: { inputTokens: 1000, cachedTokens: 800, cacheWriteTokens: 0, outputTokens: 50 } }),
    ];
    show({
      mode: "picking",
      rows: [row("voxtral-raw", "bonjour", "ok", { costEur: 0.0017 }), row("final-llm", "Bonjour.", "ok", { ms: 1200, costEur: 0.0021, llmExchanges: calls }), row("final-llm-luna", "", "running", { label: "luna", note: "candidat ④…" })],
    });
    const cells = (sel: string) => [...document.querySelectorAll(`${sel} td.stat`)].map((td) => `${td.getAttribute("data-col")}=${td.textContent}`);
    expect([...document.querySelectorAll("thead th.stat")].map((th) => th.getAttribute("data-col"))).toEqual(["debit", "delta", "cout"]);
    // A lane has no offset nor rate; the final row's rate is that of the call that wrote it (50 tokens over 1 s).
    expect(cells('[data-row="voxtral-raw"]')).toEqual(["debit=", "delta=", "cout=0.0017 €"]);
    expect(cells('tr.source-row[data-row="final-llm"]')).toEqual(["debit=50.0/s", "delta=", "cout=0.0021 €"]);
    // The calls, from the first one's start; too few tokens give no rate.
    expect([...document.querySelectorAll("tr.llm-call:not(.pending)")].map((tr) => [...tr.querySelectorAll("td.stat")].map((td) => td.textContent))).toEqual([
      ["—", "+0ms", "0.0001 €"],
      ["50.0/s", "+700ms", "0.0020 €"],
    ]);
    expect([...document.querySelectorAll("tr.llm-call .ttfc")].map((t) => t.textContent)).toEqual(["\u2007.20s"]);
    expect(document.querySelector("tr.llm-call.pending")?.textContent).toContain("candidat ④…");
    expect(document.querySelector("tr.llm-total")?.textContent).toContain("0.0021 €");
    // The foot: the chosen (final) text's rate and the final calls' cost, the warm-up left out.
    expect(document.querySelector("tfoot")?.textContent).toContain("50.0 tok/s");
    expect(document.querySelector("tfoot")?.textContent).toContain("0.0020 €");
  });

  it("shows a model's answer in the viewer as text, markup and all", () => {
    show({ mode: "ephemeral", rows: [row("voxtral-raw", "bonjour"), row("final-llm", "Bonjour.", "ok", { llmExchanges: [exchange(), exchange({ startedAt: 1_700_000_000_500, assistantResponse: "" })] })] });
    const llm = document.querySelector<HTMLButtonElement>("button.llm")!;
    expect(llm.textContent).toBe("LLM · 2");
    llm.click();
    flushSync();
    const answer = document.querySelector(".llm-viewer pre.answer")!;
    expect(answer.textContent).toBe(HOSTILE);
    expect(answer.querySelector("img, b")).toBeNull();
    expect((window as { pwned?: number }).pwned).toBeUndefined();
    expect([...document.querySelectorAll(".llm-viewer .tabs button")].map((b) => b.textContent)).toEqual(["Appel 1", "Appel 2"]);
    (document.querySelectorAll<HTMLButtonElement>(".llm-viewer .tabs button")[1]!).click();
    flushSync();
    expect(document.querySelector(".llm-viewer pre.answer")!.textContent).toBe("Échec sans détail");
    press("Escape");
    expect(document.querySelector(".llm-viewer")).toBeNull();
  });

  it("opens the merge's exchanges in the step-diff view in the developer flavour only", async () => {
    const rows = [row("voxtral-raw", "bonjour"), row("final-llm", "Bonjour.", "ok", { llmExchanges: [exchange(), exchange({ startedAt: 1_700_000_000_500, assistantResponse: "Bonjour !" })] })];
    const diffButton = () => [...document.querySelectorAll<HTMLButtonElement>("header button")].find((b) => b.textContent === "⇄ Diff par étapes");
    show({ mode: "ephemeral", rows });
    expect(diffButton()).toBeUndefined();
    unmount(app!);
    setFlavor("developer");
    try {
      show({ mode: "ephemeral", rows });
      diffButton()!.click();
      // The view loads at its first use, which a loaded machine can stretch to seconds.
      await vi.waitFor(() => expect(document.querySelector('[aria-label="Diff par étapes des panneaux VS"]')).not.toBeNull(), { timeout: 25_000 });
      // The model's markup stays text in the diff as everywhere else.
      expect(document.body.querySelector("img[src=x]")).toBeNull();
    } finally {
      setFlavor("public");
    }
  });
});
