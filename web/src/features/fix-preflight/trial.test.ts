import { describe, expect, it } from "vitest";
import type { TranscriptMessage } from "$features/chat";
import { cardDisplayMode, foldedCardIds, foldedSummary, leaveEssai, parseTrialReport, trialCommand, trialNote } from "./trial";
import type { StepRunResult } from "./run";

const report = (json: object) => parseTrialReport(`bruit\n::ke-fix-essai:: ${JSON.stringify(json)}`)!;
const STATE = " État : `python3 scripts/ke-fix-essai.py status`.";

describe("the trial report's note", () => {
  it.each([
    [
      "refused, no free line",
      { verb: "load", refused: "full", why: "toutes prises", lines: [{ slot: 5, loaded_ids: ["aa", "bb"] }, { slot: 6, loaded_ids: ["cc"] }, { slot: 7, loaded_ids: [] }] },
      "[app · ligne d'essai] Chargement du fix 1a2b3c4d REFUSÉ (aucune ligne libre : 5 aa,bb · 6 cc) — toutes prises. Ligne inchangée." + STATE,
    ],
    [
      "refused, the line busy",
      { verb: "load", refused: "busy", slot: 5, loaded_ids: ["aa", "bb"] },
      "[app · ligne d'essai] Chargement du fix 1a2b3c4d REFUSÉ (ligne 5 porte déjà aa, bb) — busy. Ligne inchangée." + STATE,
    ],
    [
      "an unload that removed the fix, with its re-photos",
      { verb: "unload", removed: ["1a2b3c4d"], branch: "essai/5", head: "abc123", slot: 5, rephoto: { l5: { tabs: 2, stored: true, closed: [1, 2, 3] }, l6: { stored: false } } },
      "[app · ligne d'essai] Fix 1a2b3c4d RETIRÉ (reset --keep) — essai/5 @ abc123, slot 5 (l5 : 2 onglet(s) re-photographié(s) dans le `tmp_`, 3 fermé(s) — fix de nouveau garé ; l6 : photo NON rangée, onglets laissés ouverts)." + STATE,
    ],
    ["an unload that removed nothing", { verb: "unload", removed: [] }, ""],
  ])("%s", (_case, json, note) => {
    expect(trialNote(report(json), "1a2b3c4d")).toBe(note);
  });

  it("counts a report without a string verb, or unreadable, as none", () => {
    expect([parseTrialReport('::ke-fix-essai:: {"verb":3}'), parseTrialReport("::ke-fix-essai:: {x"), parseTrialReport("rien")]).toEqual([null, null, null]);
    expect(report({ verb: "autre" }).verb).toBe("");
  });

  it("builds a quoted command", () => {
    expect(trialCommand("1a2b3c4d", "/t/", "/r/it's")).toBe("cd '/r/it'\\''s' && python3 '/t/scripts/ke-fix-essai.py' unload '1a2b3c4d'");
  });
});

// Far from the ids the chat hands out, so a card and a posted note never share one.
let nextId = 10_000;
const card = (title: string, extra: object = {}): TranscriptMessage => ({ id: nextId++, type: "system", content: title, timelineCard: { title, nodes: [], ...extra } }) as never;
const ask = (id8: string): TranscriptMessage => ({ id: nextId++, type: "tool", content: "", toolEvent: { name: "ask_user", input: { gate: { id8 } } } }) as never;

describe("leaving the trial line", () => {
  const run = (output: string, ok = true) => async (): Promise<StepRunResult> => ({ ok, detached: false, output, elapsedMs: 1 });

  it("adds the removal to the fix's newest trial card, after the note", async () => {
    const trial = card("Essai 1a2b3c4d");
    const store = { convId: "c", projectPath: "/p", messages: [trial] };
    const out = `::ke-fix-essai:: ${JSON.stringify({ verb: "unload", removed: ["1a2b3c4d"], slot: 5 })}`;
    await leaveEssai("1a2b3c4d", { chatStore: store, toolRoot: "/t", targetRepository: "/r", runStep: run(out) });
    const nodes = (store.messages[0]!.timelineCard as { nodes: Array<{ label: string }> }).nodes;
    expect(nodes.map((n) => n.label)).toEqual(["Fix retiré de la ligne d’essai"]);
    expect(store.messages[1]!.content).toMatch(/^\[app · ligne d'essai\] Fix 1a2b3c4d RETIRÉ/);
  });

  it("rewrites the trial card's text with it, and a second, refused removal gets a step of its own", async () => {
    const trial = card("Essai 1a2b3c4d", { icon: "🧪", startedAtMs: 0, endedAtMs: 5000 });
    const store = { convId: "c", projectPath: "/p", messages: [trial] };
    const removed = `::ke-fix-essai:: ${JSON.stringify({ verb: "unload", removed: ["1a2b3c4d"] })}`;
    await leaveEssai("1a2b3c4d", { chatStore: store, toolRoot: "/t", targetRepository: "/r", runStep: run(removed) });
    await leaveEssai("1a2b3c4d", { chatStore: store, toolRoot: "/t", targetRepository: "/r", runStep: run("🛑 REFUS (4) — ligne tenue\npar 5", false) });
    const model = store.messages[0]!.timelineCard as { nodes: Array<{ id: string; state: string; note: string }> };
    expect(model.nodes.map((n) => [n.state, n.note])).toEqual([
      ["done", ""],
      ["failed", "refusé — 🛑 REFUS (4) — ligne tenue par 5"],
    ]);
    expect(new Set(model.nodes.map((n) => n.id)).size).toBe(2);
    expect(store.messages[0]!.content).toBe("🧪 Essai 1a2b3c4d · 5,0 s");
  });

  it("posts the refusal without a trial card, and nothing more for a removal that did not list the fix", async () => {
    const store = { convId: "c", projectPath: "/p", messages: [] as TranscriptMessage[] };
    await leaveEssai("1a2b3c4d", { chatStore: store, toolRoot: "/t", targetRepository: "/r", runStep: run("x\n🛑 REFUS (2) — ligne tenue\n→ attendre", false) });
    expect(store.messages.map((m) => m.content)).toEqual(["⚠ 1a2b3c4d : retrait de la ligne d’essai refusé — 🛑 REFUS (2) — ligne tenue → attendre"]);
    const other = { convId: "c", projectPath: "/p", messages: [] as TranscriptMessage[] };
    await leaveEssai("1a2b3c4d", { chatStore: other, toolRoot: "/t", targetRepository: "/r", runStep: run('::ke-fix-essai:: {"verb":"unload","removed":["ffffffff"]}') });
    expect(other.messages.map((m) => m.content)).toEqual([expect.stringMatching(/^\[app · ligne d'essai\] Fix ffffffff RETIRÉ/)]);
  });
});

describe("the display of a fix's cards", () => {
  it("draws only the newest card of each fix in full, and a gate hosts its fix's newest trial card", () => {
    const older = card("Essai 1a2b3c4d");
    const newer = card("Essai 1a2b3c4d");
    const other = card("Reprise ffffffff");
    const gate = ask("1a2b3c4d");
    const messages = [older, other, newer, gate];
    expect([...foldedCardIds(messages)]).toEqual([older.id]);
    expect(foldedCardIds(messages)).toBe(foldedCardIds(messages));
    expect([cardDisplayMode(messages, older.id), cardDisplayMode(messages, newer.id), cardDisplayMode(messages, other.id)]).toEqual(["folded", "full", "full"]);
    expect(cardDisplayMode(messages, gate.id, { name: "ask_user", input: { gate: { id8: "1a2b3c4d" } } })).toBe("hosted");
    expect(cardDisplayMode(messages, gate.id, { name: "ask_user", input: { gate: { id8: "ffffffff" } } })).toBe("full");
  });

  it("sums up a folded card", () => {
    const at = new Date(2026, 0, 1, 9, 5).getTime();
    expect(foldedSummary({ title: "Essai 1a2b3c4d", startedAtMs: at, nodes: [{ state: "done", note: "slot 5" }] })).toEqual({ kind: "Essai", clock: "09:05", mark: "✓", cause: "slot 5" });
    expect(foldedSummary({ title: "Reprise 1a2b3c4d", failure: "carte absente", nodes: [{ state: "running" }] }).mark).toBe("✗");
    expect(foldedSummary({ title: "Reprise 1a2b3c4d", nodes: [{ state: "done", children: [{ state: "running" }] }] }).mark).toBe("⏳");
    expect(foldedSummary({ title: "Reprise 1a2b3c4d", reread: { tone: "failed", text: "relu : gate fermée" }, nodes: [{ state: "done", note: "x" }] })).toMatchObject({ mark: "✗", cause: "relu : gate fermée" });
  });
});
