import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import type { TranscriptMessage } from "$features/chat";
import { finalGateDueFor, isFinalGateDue, observeFinalGate, remindFinalGate, resetFinalGatesForTests } from "./finalGate";
import {
  CONV_JOB_RESULTS_KEY,
  consumeConvJobResults,
  findConvJobResult,
  formatConvJobResult,
  keptResultsLine,
  listConvJobResults,
  recordConvJobResult,
} from "./executors/bgJobs";

const BRANCH = "is/3-clics-perdus-1a2b3c4d";
const COMMAND = `bash scripts/ke-fix-phase-b.sh ${BRANCH} 1a2b3c4d`;

describe("the final-gate tracker", () => {
  beforeEach(() => resetFinalGatesForTests());

  it("marks a fix merged locally and clears it on its ending status", () => {
    expect(observeFinalGate(COMMAND, "merge ok\n::ke-phase-b:: status=awaiting_final_gate extra", "c1", 1_000)).toBe("marked");
    expect(finalGateDueFor("c1")).toEqual({ branch: BRANCH, id8: "1a2b3c4d", source: "cli-marker", convId: "c1", since: 1_000 });
    // A second mark keeps the first time.
    observeFinalGate(COMMAND, "::ke-phase-b:: status=awaiting_final_gate", "c1", 9_000);
    expect(finalGateDueFor("c1")!.since).toBe(1_000);
    expect(isFinalGateDue("c2")).toBe(false);
    expect(observeFinalGate("bash x", `::ke-phase-b:: status=success\nbranche ${BRANCH}`, "c1")).toBe("cleared");
    expect(isFinalGateDue("c1")).toBe(false);
  });

  it.each<[string, string, string | null]>([
    ["both markers", "::ke-phase-b:: status=refused\n::ke-phase-b:: status=awaiting_final_gate", "marked"],
    ["a status word running on", "::ke-phase-b:: status=successful", null],
    ["a marker inside a line", "voir ::ke-phase-b:: status=awaiting_final_gate", null],
    ["no branch", "::ke-phase-b:: status=awaiting_final_gate", null],
  ])("reads %s", (_n, output, expected) => {
    expect(observeFinalGate(_n === "no branch" ? "bash x" : COMMAND, output, "c1")).toBe(expected);
  });

  it("reminds after a silent turn, with the minutes since the mark", () => {
    const store = { convId: "c1", messages: [] as TranscriptMessage[] };
    expect(remindFinalGate(store, 0)).toBe(false);
    observeFinalGate(COMMAND, "::ke-phase-b:: status=awaiting_final_gate", "c1", 1_000);
    expect(remindFinalGate(store, 1_000 + 7 * 60_000 + 59_000)).toBe(true);
    expect(store.messages[0]!.content).toBe(
      [
        "⏸ **Gate finale ⓕ en attente — le tour s’est terminé sans rien afficher.**",
        "",
        `Le merge de \`${BRANCH}\` est fait **en local** depuis 7 min et **rien n’est publié** :`,
        "la ligne de queue reste tenue, et les sessions voisines attendent derrière.",
        "",
        `▶ **Publier** : \`bash scripts/ke-fix-phase-b.sh ${BRANCH} 1a2b3c4d --accept-final-gate\``,
        `▶ **Relâcher la file** (rien n’est détruit) : \`bash scripts/ke-fix-queue.sh remove ${BRANCH}\``,
      ].join("\n"),
    );
    remindFinalGate(store, 0);
    expect(store.messages[1]!.content).toContain("depuis 0 min");
  });
});

describe("job results kept for the agent", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true });
  });
  afterEach(() => {
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });
  const rec = (runId: string, nowMs: number, convId = "c1") => recordConvJobResult({ convId, runId, label: "Réponse à la gate restaurée", text: `sortie ${runId}`, nowMs });

  it("keeps one entry per run, the newer", () => {
    rec("r1", 1_000);
    rec("r1", 2_000);
    expect(listConvJobResults("c1").map((e) => [e.runId, e.createdAt])).toEqual([["r1", 2_000]]);
    expect(recordConvJobResult({ convId: " ", runId: "r", label: "l", text: "t" })).toBeNull();
    expect(recordConvJobResult({ convId: "c", runId: "r", label: "l", text: "" })).toBeNull();
  });

  it("keeps 30 entries younger than 24 hours", () => {
    for (let i = 0; i < 31; i++) rec(`r${i}`, 1_000 + i);
    expect(listConvJobResults("c1")).toHaveLength(30);
    expect(findConvJobResult("c1", "r0")).toBeNull();
    rec("late", 1_030 + 86_400_000);
    expect(listConvJobResults("c1").map((e) => e.runId)).toEqual(["late"]);
  });

  it("consumes the unread results once, oldest first, and formats each block", () => {
    const d = new Date(2026, 0, 2, 9, 5).getTime();
    rec("r1", d);
    rec("r2", d + 60_000);
    rec("other", d, "c2");
    recordConvJobResult({ convId: "c1", runId: "r0", label: "déjà lu", text: "x", nowMs: d - 1, delivered: true });
    const block = consumeConvJobResults("c1");
    expect(block).toBe(
      [
        "[Résultat de tâche lancée par l'app — Réponse à la gate restaurée — run_id=r1, terminée à 09:05]",
        "🛑 Sortie RELUE du script, autoritaire : ne re-vérifie pas ce qu'elle affirme et ne relance RIEN qu'elle déclare fait.",
        "",
        "sortie r1",
        "",
        formatConvJobResult(findConvJobResult("c1", "r2")!),
      ].join("\n"),
    );
    expect(consumeConvJobResults("c1")).toBe("");
    expect(consumeConvJobResults("c2")).toContain("run_id=other");
    expect(keptResultsLine("c1")).toBe("\nRésultats retenus pour cette conversation : r2, r1, r0.");
    expect(keptResultsLine("c3")).toBe("");
  });

  it("reads a damaged store as empty and drops malformed entries", () => {
    storage.setItem(CONV_JOB_RESULTS_KEY, "{nope");
    expect(listConvJobResults("c1")).toEqual([]);
    storage.setItem(CONV_JOB_RESULTS_KEY, JSON.stringify([{ convId: "c1", runId: "r", label: "l", text: "t", createdAt: 1, consumed: "non" }, 3]));
    expect(listConvJobResults("c1")).toEqual([]);
    rec("r1", 5);
    consumeConvJobResults("c1");
    expect(JSON.parse(storage.getItem(CONV_JOB_RESULTS_KEY)!)).toHaveLength(1);
  });
});
