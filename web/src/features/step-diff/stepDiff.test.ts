// @vitest-environment happy-dom
// The step-diff dialog over scripted hosts: one column, two columns with a gap, the class filter,
// the reader's judgements from the bench run, the round-hold controls, and closing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, tick } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { installEscapeLayers } from "$lib/ui";
import { loadCfg, setCfgValue } from "$lib/tuning";
import { unitMap, judgedFingerprint, type DiffEntry, type DiffSource } from "$features/variant-diff";
import fixture from "$features/variant-diff/fixtures/two-variants.json";
import { closeStepDiff, openStepDiff, stepDiffOpen, type StepDiffHost } from "./index";

const variants = fixture as unknown as Record<"A" | "B", DiffEntry[]>;
const source = (label: string, entries: DiffEntry[]): DiffSource => ({ label, model: `m-${label}`, source: "dump", detail: "d.json", entries });

describe("the step-diff dialog", () => {
  let shell: FakeShell;
  let files: Record<string, string>;
  let closed: number;
  let uninstallEscape: () => void;

  beforeEach(() => {
    uninstallEscape = installEscapeLayers();
    vi.stubGlobal("localStorage", new MemoryStorage());
    files = {};
    closed = 0;
    shell = installFakeShell({
      "plugin:path|resolve_directory": () => "/home/u",
      "plugin:fs|read_dir": ({ path }: { path: string }) =>
        path === "/home/u/.kelvra/ke-fix-chirurgie" ? [...new Set(Object.keys(files).map((f) => f.split("/")[5]!))].map((name) => ({ name, isDirectory: true })) : [],
      "plugin:fs|read_text_file": ({ path }: { path: string }) => {
        if (!(path in files)) throw new Error("No such file");
        return files[path];
      },
      "plugin:fs|exists": ({ path }: { path: string }) => path in files,
      "plugin:fs|write_text_file": ({ path, contents }: { path: string; contents: string }) => void (files[path] = contents),
    });
  });
  afterEach(() => {
    closeStepDiff();
    uninstallEscape();
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  const host = (sources: DiffSource[], extra: Partial<StepDiffHost> = {}): StepDiffHost => ({
    load: async () => sources,
    convIds: () => sources.map((_s, i) => `conv-${i}`),
    activeIndex: () => 0,
    onClose: () => void closed++,
    ...extra,
  });
  const head = () => document.querySelector<HTMLElement>(".sd-head")!;
  async function open(h: StepDiffHost): Promise<void> {
    await openStepDiff(h);
    await vi.waitFor(() => expect(head().dataset.ready).toBe("1"));
    await tick();
    flushSync();
  }
  const counts = () => {
    const n = (k: string) => Number(head().dataset[k]);
    return { rows: n("rows"), eq: n("eq"), ne: n("ne"), pr: n("pr"), dv: n("dv"), ok: n("ok") };
  };
  const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>(".sd-head button")].find((b) => b.textContent!.trim() === text);

  it("with one column, every row is identical", async () => {
    await open(host([source("A", variants.A)]));
    const c = counts();
    expect(c.rows).toBeGreaterThan(0);
    expect(c.eq).toBe(c.rows);
    expect(document.querySelector(".step-diff")!.parentElement).toBe(document.body);
    expect(document.querySelector('[role="dialog"]')!.getAttribute("aria-label")).toBe("Diff par étapes des panneaux VS");
  });

  it("two columns with a gap: rows to treat, the class filter, and no reader without a bench run", async () => {
    await open(host([source("A", variants.A), source("B", variants.B)]));
    const c = counts();
    expect(c.ne).toBeGreaterThan(0);
    expect(c.eq + c.ne + c.pr + c.dv + c.ok).toBe(c.rows);
    expect(document.querySelectorAll(".sd-col-head").length).toBe(2);
    expect(document.querySelector(".sd-reader")).toBeNull();
    const filter = button(`${c.ne} ?`)!;
    filter.click();
    flushSync();
    const shown = [...document.querySelectorAll<HTMLElement>("[data-row-class]")].map((r) => r.dataset.rowClass);
    expect(new Set(shown)).toEqual(new Set(["ne"]));
    filter.click();
    flushSync();
    expect(document.querySelectorAll("[data-row-class]").length).toBe(c.rows);
  });

  it("reads the reader's judgements of the bench run holding both conversations", async () => {
    const sources = [source("A", variants.A), source("B", variants.B)];
    await open(host(sources));
    const before = counts();
    // Judge every free model unit equivalent, with the fingerprints of the texts shown.
    const units = unitMap(sources);
    const byUnit = new Map<string, Record<string, string>>();
    for (const s of sources)
      for (const [entry, u] of units.get(s.label)!) if (entry.role === "assistant" || entry.role === "tool_use") byUnit.set(u.unit, { ...byUnit.get(u.unit), [s.label]: judgedFingerprint(entry) });
    const run = "/home/u/.kelvra/ke-fix-chirurgie/bench-x-20250101-1200";
    files[`${run}/result.json`] = JSON.stringify({ rows: [{ conv_id: "conv-0" }, { conv_id: "conv-1" }] });
    files[`${run}/ecarts-jugements.json`] = JSON.stringify({
      jugements: [...byUnit].map(([rangee, empreintes]) => ({ rangee, verdict: "divergent", empreintes, lecteur: "L", date: "2025-01-01" })),
    });
    closeStepDiff();
    await open(host(sources));
    const after = counts();
    expect(after.dv).toBeGreaterThan(0);
    expect(after.ne).toBeLessThan(before.ne);
    expect(document.querySelector(".sd-reader")!.textContent).toBe("🔎 lecteur");
    (document.querySelector(".sd-reader") as HTMLButtonElement).click();
    await vi.waitFor(() => expect(files[`${run}/lecteur-demande.json`]).toContain('"portee": "tout"'));
    flushSync();
    expect(document.querySelector(".sd-reader")!.textContent).toBe("🔎 demandé…");
  });

  it("sends the reader a decision on a proposed item and reloads once it answers", async () => {
    const sources = [source("A", variants.A), source("B", variants.B)];
    const run = "/home/u/.kelvra/ke-fix-chirurgie/bench-x-20250101-1200";
    files[`${run}/result.json`] = JSON.stringify({ rows: [{ conv_id: "conv-0" }, { conv_id: "conv-1" }] });
    const item = (n: number, cle?: string) => ({ n, etat: "proposé", valide: false, quoi: `q${n}`, pourquoi: "p", ids: [`id-${n}`], ...(cle ? { cle } : {}) });
    files[`${run}/lecteur-etat.json`] = JSON.stringify({ statut: "fini", at: "t1", restants: 2, items: [item(1, "ab12cd34"), item(2, "../../evil")] });
    let loads = 0;
    await open(host(sources, { load: async () => (loads++, sources) }));
    [...document.querySelectorAll<HTMLButtonElement>(".sd-head .sd-info")].at(-1)!.click();
    flushSync();
    const itemButtons = (n: number) => [...document.querySelectorAll(".sd-reader-item")][n - 1]!.querySelectorAll("button");
    const byText = (n: number, text: string) => [...itemButtons(n)].find((b) => b.textContent === text)!;

    byText(1, "Valider").click();
    await vi.waitFor(() => expect(files[`${run}/decision-ab12cd34.json`]).toBeDefined());
    expect(JSON.parse(files[`${run}/decision-ab12cd34.json`]!)).toMatchObject({ action: "valider", cle: "ab12cd34", ids: ["id-1"], raison: "" });
    flushSync();
    expect(document.querySelector(".sd-reader-panel")!.textContent).toContain("décision envoyée au banc…");
    files[`${run}/lecteur-etat.json`] = JSON.stringify({ statut: "fini", at: "t2", restants: 1, items: [item(2, "../../evil")] });
    await vi.waitFor(() => expect(loads).toBe(2), { timeout: 20_000 });

    // A refusal needs a reason; a key that is not a plain token names the file by the item's number.
    await vi.waitFor(() => expect(byText(1, "Refuser…")).toBeDefined());
    byText(1, "Refuser…").click();
    flushSync();
    expect(byText(1, "Refuser").disabled).toBe(true);
    const field = document.querySelector<HTMLInputElement>(".sd-reason")!;
    field.value = "faux positif";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
    byText(1, "Refuser").click();
    await vi.waitFor(() => expect(files[`${run}/decision-2.json`]).toBeDefined());
    expect(JSON.parse(files[`${run}/decision-2.json`]!)).toMatchObject({ action: "refuser", raison: "faux positif", ids: ["id-2"] });
    expect(Object.keys(files).filter((f) => f.includes("evil"))).toEqual([]);
  }, 10_000);

  it("scrolls the pieces of an open row together, unless linked scrolling is off", async () => {
    const long = (tag: string) => Array.from({ length: 40 }, (_v, i) => `${tag} ligne ${i}`).join("\n");
    const sources = [source("A", [{ role: "assistant", text: long("a") }]), source("B", [{ role: "assistant", text: long("b") }])];
    await open(host(sources, { openRoles: ["assistant"] }));
    const pieces = () => [...document.querySelectorAll<HTMLElement>(".row-open .piece")];
    await vi.waitFor(() => expect(pieces().length).toBe(2));
    // No layout here: each piece is made scrollable by hand.
    for (const p of pieces()) {
      Object.defineProperty(p, "scrollHeight", { configurable: true, value: 1000 });
      Object.defineProperty(p, "clientHeight", { configurable: true, value: 100 });
    }
    const [a, b] = pieces() as [HTMLElement, HTMLElement];
    a.dispatchEvent(new WheelEvent("wheel", { deltaY: 3, deltaMode: 1, bubbles: true, cancelable: true }));
    expect([a.scrollTop, b.scrollTop]).toEqual([48, 48]);
    b.scrollTop = 200;
    b.dispatchEvent(new Event("scroll"));
    expect(a.scrollTop).toBe(200);

    setCfgValue(loadCfg(), "vs_scroll_link", 0);
    flushSync();
    b.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
    b.scrollTop = 500;
    b.dispatchEvent(new Event("scroll"));
    expect(a.scrollTop).toBe(200);
    setCfgValue(loadCfg(), "vs_scroll_link", 1);
  });

  it("shows the hold's count, steps once and resumes all", async () => {
    const calls: string[] = [];
    let held = 0;
    const hold = { panelCount: () => 2, heldCount: () => held, active: () => true, stepOnce: () => calls.push("step"), resumeAll: () => calls.push("resume") };
    await open(host([source("A", variants.A), source("B", variants.B)], { hold }));
    expect(document.querySelector(".sd-hold")!.textContent).toBe("⏸ 0/2");
    expect(button("⏭")!.disabled).toBe(true);
    button("▶")!.click();
    expect(calls).toEqual(["resume"]);
    held = 1;
    await vi.waitFor(() => expect(document.querySelector(".sd-hold")!.textContent).toBe("⏸ 1/2"));
    button("⏭")!.click();
    expect(calls).toEqual(["resume", "step"]);
  });

  it("opens a row on click and closes the dialog on Escape or ✕", async () => {
    await open(host([source("A", variants.A), source("B", variants.B)]));
    const row = document.querySelector<HTMLElement>('[data-row-class="ne"]')!;
    const wasOpen = row.classList.contains("row-open");
    row.querySelector<HTMLElement>('[role="button"]')!.click();
    flushSync();
    expect(document.querySelector<HTMLElement>(`[data-row="${row.dataset.row}"]`)!.classList.contains("row-open")).toBe(!wasOpen);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    flushSync();
    expect([stepDiffOpen(), closed]).toEqual([false, 1]);
    await open(host([source("A", variants.A)]));
    button("✕")!.click();
    expect([stepDiffOpen(), closed, document.querySelector(".step-diff")]).toEqual([false, 2, null]);
  });
});
