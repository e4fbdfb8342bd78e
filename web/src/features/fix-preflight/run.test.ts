import { describe, expect, it } from "vitest";
import { runBashWithProgress, runPreflight, RUN_TEXTS, type ShellRunner } from "./run";
import { causeAsOneLine, causeLine, diagnosePreflightFailure } from "./diagnosis";
import { parseResumeRecord, proofStateLine, reviewRows, UNREADABLE_RESUME } from "./resume";
import type { ToolOutcome } from "$features/agent-loop";

/** A shell whose run_bash answers after `polls` status polls, each poll answering the next scripted status. */
function scripted(opts: { outcome: ToolOutcome | Error; statuses?: Array<{ status: string; stdout?: string; exit_code?: number | null }>; pollsBeforeReturn?: number }) {
  let clock = 0;
  let polls = 0;
  const statuses = [...(opts.statuses ?? [])];
  const calls: unknown[] = [];
  let release!: () => void;
  const returned = new Promise<void>((r) => (release = r));
  const runner: ShellRunner = {
    runBash: async (call) => {
      calls.push(call);
      if ((opts.pollsBeforeReturn ?? 0) > 0) await returned;
      if (opts.outcome instanceof Error) throw opts.outcome;
      return opts.outcome;
    },
    bgStatus: async () => {
      polls++;
      if (polls >= (opts.pollsBeforeReturn ?? 0)) release();
      return statuses.length > 1 ? statuses.shift()! : (statuses[0] ?? { status: "done", exit_code: 0 });
    },
    sleep: async (ms) => void (clock += ms),
    now: () => clock,
    uuid: () => "u-1",
  };
  return { runner, calls };
}

const ok = (stdout: string): ToolOutcome => ({ output: `[sandbox-exec] exit=0\n\n--- stdout ---\n${stdout}`, isError: false });

describe("running the preflight", () => {
  it("calls run_bash with its id and budget, and reads the worktree and the references", async () => {
    const { runner, calls } = scripted({
      outcome: ok("::ke-fix1:: step=docs status=done duration=3\nWORKTREE=/w\nREFS:\n  - doc/a.md — le plan\n  - doc/b.md — la note\nfin"),
    });
    const out = await runPreflight("bash x 1a2b3c4d", "/p", "c1", () => {}, runner);
    expect(calls).toEqual([
      { id: "kefix-preflight-u-1", name: "run_bash", input: { command: "bash x 1a2b3c4d", promote_on_timeout: true, timeout_ms: 115000, max_output_tokens: 25000 } },
    ]);
    expect(out).toMatchObject({ preparedWorktree: "/w", error: null, resumed: null, progress: ["::ke-fix1:: step=docs status=done duration=3"] });
    expect(out.references).toEqual([{ path: "doc/a.md", note: "le plan" }, { path: "doc/b.md", note: "la note" }]);
    expect(out.backendBlock).toBe(
      '<ke_fix_auto_preflight command="bash x 1a2b3c4d">\n[sandbox-exec] exit=0\n\n--- stdout ---\nWORKTREE=/w\nREFS:\n  - doc/a.md — le plan\n  - doc/b.md — la note\nfin\n</ke_fix_auto_preflight>',
    );
  });

  it("passes the live output on while the call runs, then follows the job it moved to", async () => {
    const seen: string[] = [];
    const { runner } = scripted({
      outcome: { output: "moved", isError: false, promotedToBg: true, bgId: "bg-kefix-preflight-u-1" },
      statuses: [
        { status: "running", stdout: "::ke-fix1:: step=ingest status=start started_at=1" },
        { status: "running", stdout: "::ke-fix1:: step=ingest status=done duration=2" },
        { status: "done", exit_code: 0, stdout: "::ke-fix1:: step=ingest status=done duration=2\nWORKTREE=/w2" },
      ],
      pollsBeforeReturn: 2,
    });
    const out = await runPreflight("cmd", "/p", "c1", (t) => seen.push(t), runner);
    expect(seen[0]).toBe("::ke-fix1:: step=ingest status=start started_at=1");
    expect(seen.at(-1)).toContain("WORKTREE=/w2");
    expect(out.preparedWorktree).toBe("/w2");
  });

  it.each([
    ["a cut output without WORKTREE=", { output: "[run_bash · sortie coupée] 90 000 caractères…", isError: false }, RUN_TEXTS.cut],
    ["no project", null, RUN_TEXTS.noProject],
  ])("fails on %s", async (_case, outcome, error) => {
    const { runner } = scripted({ outcome: (outcome ?? ok("")) as ToolOutcome });
    expect((await runPreflight("cmd", outcome ? "/p" : "", "c", () => {}, runner)).error).toBe(error);
  });

  it("reads an unreadable resume record as such", async () => {
    const { runner } = scripted({ outcome: ok("::ke-fix-resume:: {pas du json") });
    const out = await runPreflight("cmd", "/p", "c", () => {}, runner);
    expect(out.resumed).toMatchObject({ why: UNREADABLE_RESUME, gate: null, id8: "" });
  });

  it("diagnoses a refusal: the step, the cause with its details, what was done, the hint", async () => {
    const { runner } = scripted({
      outcome: {
        output: "▶ ingest\n✅ ingest ok\n📄 12 bugs\n▶ Phase 1 automatique\n❌ prepare.sh rc=2\n❌ slot 4 occupé :\n   tenu par is/4\n   depuis 10:00\n",
        isError: true,
      },
    });
    const out = await runPreflight("cmd", "/p", "c", () => {}, runner);
    const lines = out.error!.split("\n");
    expect(lines.slice(0, 6)).toEqual([
      "❌ Phase 1 ke-fix arrêtée à l’étape : **préparation du worktree et du paquet documentaire (`prepare`)** — aucun appel IA n’a eu lieu.",
      "🧾 Cause (`prepare.sh`) : `slot 4 occupé :`",
      "   • `tenu par is/4`",
      "   • `depuis 10:00`",
      "✅ Fait avant l’arrêt : ingest terminé — 12 bugs.",
      "👉 Refus du script `prepare.sh` : relancer sans corriger cette cause échouera à l’identique. La corriger (ou la déclarer via `/ke-fix-raise` si l’outillage est en faute), puis relancer.",
    ]);
    expect(lines[6]).toBe("<details><summary>Sortie du préflight</summary>");
  });

  it("diagnoses a job still running after its wait as a time-out that was not killed", () => {
    const text = diagnosePreflightFailure({ output: "▶ fetch détail\n", error: "timeout après 900000 ms", budgetMs: 115_000, stillRunning: true });
    expect(text.split("\n")).toEqual([
      "❌ Phase 1 ke-fix arrêtée à l’étape : **lecture de la demande fixlog (`fetch`)** — aucun appel IA n’a eu lieu.",
      "⏱️ Budget atteint : 115 s (`KE_FIX_PREFLIGHT_BUDGET_MS`, SSOT `scripts/lib/ke-fix-preflight-budget.json`).",
      "⚠️ Rien n’a abouti avant l’arrêt.",
      "ℹ️ La commande n’a pas été tuée : elle continue en arrière-plan et peut encore rendre le worktree. Attendre quelques secondes avant de relancer.",
      "👉 Vérifier la connexion à l’API Kelvra et la clé `KELVRA_API_KEY` (le préflight en affiche la SOURCE, jamais la valeur), puis relancer.",
    ]);
  });

  it("gives a cause as one line, script first", () => {
    expect(causeAsOneLine(causeLine("❌ x.sh rc=1\n❌ refus du slot —\n  a\n  b")!)).toBe("x.sh : refus du slot — a · b");
  });
});

describe("runBashWithProgress", () => {
  it("ends at once with ok when the stop predicate accepts an output, the command still running", async () => {
    const { runner, calls } = scripted({
      outcome: ok("never"),
      statuses: [{ status: "running", stdout: "✅ dev slot 3 prêt" }],
      pollsBeforeReturn: 99,
    });
    const res = await runBashWithProgress({ command: "c", projectPath: "/p", convId: "c", timeoutMs: 60_000, stopWhen: (o) => o.includes("prêt") }, runner);
    expect(res).toMatchObject({ ok: true, detached: false, output: "✅ dev slot 3 prêt" });
    expect((calls[0] as { id: string }).id).toBe("kefix-step-u-1");
  });

  it("gives detached when the moved job is still running at the time-out", async () => {
    const { runner } = scripted({ outcome: { output: "moved", isError: false, promotedToBg: true }, statuses: [{ status: "running", stdout: "…" }] });
    const res = await runBashWithProgress({ command: "c", projectPath: "/p", convId: "c", timeoutMs: 5_000 }, runner);
    expect(res).toMatchObject({ ok: false, detached: true });
  });
});

describe("the resume record", () => {
  it("reads its fields, reviews and proof state", () => {
    const r = parseResumeRecord(
      '::ke-fix-resume:: {"id8":"1a2b3c4d","proof":"perimee","why":"preuve à refaire — capture ancienne","slot":3,"reviews":[{"role":"securite","verdict":"CORRECTIONS"},{"verdict":"CONFORME","model":"m1"}],"about":{"title":"T","bug":""},"proof_images":{"before":"/b.png","after":""}}',
    )!;
    expect([r.slot, r.about, r.proof_images, proofStateLine(r)]).toEqual([3, { title: "T" }, { before: "/b.png" }, "Preuve à refaire — capture ancienne"]);
    expect(reviewRows(r.reviews).map((x) => [x.label, x.tone])).toEqual([
      ["Fond · m1 · CONFORME", "ok"],
      ["UI · non revu", "none"],
      ["Sécurité · ? · CORRECTIONS", "bad"],
    ]);
  });
});
