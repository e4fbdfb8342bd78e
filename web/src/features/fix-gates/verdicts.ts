// The user's answer to a gate: its buttons, its classification into a verdict, the card redrawn
// once answered, and the verdict written into the scratch file where the repository's scripts
// read it. Parked fixes (`ready/…`) and multi-commit authorizations are checked here too.
import { readText, writeTextScoped } from "$features/project-context";
import { drawGateCard, encodeMergeGateMarker, completeFinalChecklist, lastMergeGate } from "./cards";
import { STRICT_BRANCH, isFinalChecklist, kindOf, lineField, blockField, modeOf, text, type FixGate, type ScratchVerdict } from "./gateRecord";

export type Verdict = "merger" | "modifier" | "annuler";

export interface GateButton {
  label: string;
  description: string;
}

const MERGE_BUTTONS: GateButton[] = [
  { label: "Merger", description: "Envoyer le fix sur main" },
  {
    label: "Commit simple",
    description: "Committer la branche et préparer la passation, sans merger main — enregistré comme un refus de merge (`gate_verdict: annuler`), la Phase B reste fermée",
  },
  { label: "Modifier", description: "Demander un changement avant merge" },
  { label: "Annuler", description: "Conserver le worktree, ne pas merger" },
];
const FINAL_BUTTONS: GateButton[] = [
  { label: "Valider et nettoyer", description: "Publier sur origin/main, clore le claim fixlog, libérer la queue, puis supprimer slot, worktree et branche" },
  { label: "🅿️ Remettre au garage", description: "Retirer le merge local non publié, conserver le fix prêt au garage et libérer la queue" },
  { label: "Refuser", description: "Ne rien publier ni supprimer : le merge reste local, la queue reste tenue, l’état reste reprenable" },
];
const CHECKOUT_BUTTONS: GateButton[] = [
  { label: "Accepter", description: "Exécuter les actions proposées puis créer les commits de clôture" },
  { label: "Annuler", description: "Ne rien exécuter ni committer ; indiquer ensuite les changements souhaités" },
];

/** The buttons of a gate; the agent's own `options` never count. */
export function gateButtons(g: FixGate): GateButton[] {
  if (isFinalChecklist(g)) return FINAL_BUTTONS;
  if (kindOf(g) === "checkout") return CHECKOUT_BUTTONS;
  const id8 = text(g.id8) || "<id8>";
  const buttons = [...MERGE_BUTTONS];
  if (!text(g.branch).startsWith("ready/"))
    buttons.push({ label: "Garer", description: `Ranger le fix sur sa branche \`ready/\` (worktree retiré, slot libéré) ; \`/ke-fix ${id8}\` repose cette carte plus tard` });
  return buttons;
}

const startsWord = (a: string, words: string[]) => words.some((w) => new RegExp(`^${w}(?![\\p{L}\\p{N}_])`, "u").test(a));

export function classifyAnswer(answer: string): Verdict | null {
  const a = answer.toLowerCase().trim();
  if (!a || a.startsWith("commit simple")) return "annuler";
  if (startsWord(a, ["modifier"])) return "modifier";
  if (startsWord(a, ["annuler"])) return "annuler";
  if (startsWord(a, ["merger", "merge", "oui", "ok", "go", "yes"])) return "merger";
  return null;
}

/** What the fix-start flow does after the card of a parked fix is answered. */
export function parkedGateAction(g: FixGate, answer: string): "merge" | "rework" | "dismiss" | null {
  if (kindOf(g) !== "merge" || isFinalChecklist(g) || !text(g.branch).startsWith("ready/")) return null;
  const verdict = classifyAnswer(answer);
  const a = answer.trim();
  if (verdict === "merger") return "merge";
  if (verdict === "modifier" || (a && verdict === null && !/^garer(?![\p{L}\p{N}_])/iu.test(a))) return "rework";
  if (verdict === "annuler") return "dismiss";
  return null;
}

/** A refusal ends the turn: an empty answer, or (except on a checkout) one beginning "garer" or "annuler". */
export function isRefusalAnswer(g: FixGate, answer: string): boolean {
  const a = answer.trim().toLowerCase();
  if (!a) return true;
  return kindOf(g) !== "checkout" && startsWord(a, ["garer", "annuler"]);
}

/** The card redrawn after the answer, with its closing line. */
export function resolvedGateCard(gate: FixGate, answer: string, messages: readonly { content?: unknown; toolEvent?: unknown }[] = []): string {
  const a = answer.trim();
  const lower = a.toLowerCase();
  const final = isFinalChecklist(gate) || (lower.startsWith("valider") && /\b(nettoyer|cleanup)\b/.test(lower));
  const checkout = kindOf(gate) === "checkout";
  const accepted = lower.startsWith("merger") || (checkout && lower.startsWith("accepter")) || (final && lower.startsWith("valider"));
  const parked = !checkout && (final ? a === "🅿️ Remettre au garage" : /^garer(?![\p{L}\p{N}_])/iu.test(a));
  const retouch = !parked && !final && !checkout && text(gate.branch).startsWith("ready/") && a !== "" && classifyAnswer(a) === null;
  let g: FixGate = final ? completeFinalChecklist({ ...gate, final_checklist: true }, lastMergeGate(messages as never, text(gate.id8))) : gate;
  const cls = parked || retouch ? "kefix-gate--parked" : accepted ? "kefix-gate--accepted" : "kefix-gate--rejected";
  g = { ...g, mode: "gate", resolved_choice: a || "Échap", extra_classes: [cls] };
  let html = drawGateCard(g);
  if (kindOf(gate) === "merge" && !final && modeOf(gate) !== "report" && modeOf(gate) !== "start") html += encodeMergeGateMarker(gate);
  const line = parked
    ? final
      ? "*Remise au garage demandée — état relu dans la carte du garage.*"
      : `*Fix garé — \`/ke-fix ${text(gate.id8)}\` repose cette carte.*`
    : final
      ? accepted
        ? "*Checklist validée.*"
        : "*Checklist refusée — artefacts conservés.*"
      : checkout
        ? ""
        : accepted
          ? "*Gate acceptée.*"
          : a === ""
            ? "*Gate refusée par Échap — non mergée.*"
            : lower.startsWith("commit simple")
              ? "*Commit simple demandé — branche à committer/sauvegarder, passation à produire, main non mergée.*"
              : startsWord(lower, ["modifier"])
                ? "*Modification demandée — gate conservée.*"
                : retouch
                  ? "*Retouche demandée — le fix reprend dans son worktree.*"
                  : "*Gate annulée — non mergée.*";
  return line ? `${html}\n\n${line}` : html;
}

// --- multi-commit authorization ----------------------------------------------------------------

export function multiCommitRefusal(g: FixGate, messages: readonly { type?: unknown; content?: unknown }[]): string | null {
  const auth = typeof g.multi_commit_authorization === "string" ? g.multi_commit_authorization.trim() : "";
  if (!auth) return null;
  const user = /^user\s*«\s*([\s\S]+?)\s*»$/u.exec(auth);
  if (user) {
    const quote = user[1]!;
    return messages.some((m) => m.type === "user" && typeof m.content === "string" && m.content.includes(quote))
      ? null
      : "multi_commit_authorization refusée — la citation `user « … »` doit apparaître mot pour mot dans un message utilisateur de cette conversation";
  }
  const issue = /^ui-issue:([0-9a-f]{8})\s*«\s*([\s\S]+?)\s*»$/u.exec(auth);
  if (issue) {
    return issue[1] === text(g.id8).toLowerCase() && text(g.request).includes(issue[2]!)
      ? null
      : "multi_commit_authorization refusée — la citation `ui-issue:<id8> « … »` doit correspondre à la demande autoritaire de cette gate";
  }
  return "multi_commit_authorization refusée — format attendu : `user « citation verbatim »` ou `ui-issue:<id8> « citation verbatim »`";
}

/** A failing parking script in one line. */
export function parkScriptFailure(output: string): string {
  const lines = output.split("\n");
  const at = lines.findIndex((l) => l.trimStart().startsWith("🛑 REFUS"));
  if (at >= 0) return [lines[at]!.trim(), (lines[at + 1] ?? "").trim()].filter(Boolean).join(" ");
  return lines.map((l) => l.trim()).filter(Boolean).at(-1) ?? "ke-fix-park-ready.py sans sortie";
}

// --- scratch -----------------------------------------------------------------------------------

export interface GateTarget {
  dir: string;
  scratchPath: string;
  branch: string;
  fallback: boolean;
  reason: string;
  registered: boolean;
}

/** Where a branch's own worktree is; this back end has no such look-up, so every call is refused. */
export type BranchWorktreeResolver = (projectPath: string, branch: string) => Promise<{ worktree?: string; worktree_exists?: boolean; reason?: string; registered?: boolean }>;

export const noBranchWorktree: BranchWorktreeResolver = () => Promise.reject(new Error("commande ke_fix_branch_worktree absente de ce back end"));

const trimSeparators = (p: string) => p.replace(/[\\/]+$/, "");

export async function resolveGateTarget(g: FixGate, fallbackProjectPath: string, resolver: BranchWorktreeResolver = noBranchWorktree): Promise<GateTarget> {
  const branch = text(g.branch);
  const fallback = (reason: string): GateTarget => {
    const dir = trimSeparators(fallbackProjectPath);
    return { dir, scratchPath: dir ? `${dir}/.uifx-scratch.md` : "", branch, fallback: true, reason, registered: false };
  };
  if (!STRICT_BRANCH.test(branch)) return fallback(branch ? `branche « ${branch} » hors forme is/<slot>-<sujet>-<id8>` : "la gate ne porte aucune branche");
  let answer: Awaited<ReturnType<BranchWorktreeResolver>>;
  try {
    answer = await resolver(trimSeparators(fallbackProjectPath), branch);
  } catch (err) {
    return fallback(`résolution native indisponible (${err instanceof Error ? err.message : String(err)})`);
  }
  if (!answer?.worktree || answer.worktree_exists !== true) return fallback(answer?.reason || "worktree de la branche non résolu");
  const dir = trimSeparators(answer.worktree);
  return { dir, scratchPath: `${dir}/.uifx-scratch.md`, branch, fallback: false, reason: "", registered: answer.registered === true };
}

const VERDICTS = new Set(["merger", "modifier", "annuler"]);

export function scratchVerdictOf(body: string | null, scratchPath: string): ScratchVerdict {
  if (body === null) return { readable: false, verdict: null, scratchPath, runtime: "", proofMode: "", userProtocol: "", userReason: "", userReread: "" };
  const raw = (lineField(body, "gate_verdict") ?? "").trim().toLowerCase();
  return {
    readable: true,
    verdict: VERDICTS.has(raw) ? (raw as ScratchVerdict["verdict"]) : null,
    scratchPath,
    runtime: lineField(body, "runtime") ?? "",
    proofMode: lineField(body, "preuve_mode") ?? "",
    userProtocol: blockField(body, "preuve_protocole") ?? "",
    userReason: lineField(body, "preuve_tcr_impossible") ?? "",
    userReread: lineField(body, "preuve_relue") ?? "",
  };
}

export async function readScratch(target: GateTarget, read: VerdictPorts["read"]): Promise<ScratchVerdict> {
  if (!target.scratchPath) return scratchVerdictOf(null, "");
  try {
    return scratchVerdictOf(await read(target.dir, target.scratchPath), target.scratchPath);
  } catch {
    return scratchVerdictOf(null, target.scratchPath);
  }
}

export interface VerdictWriteResult {
  status: "skipped" | "unwritable" | "mismatch" | "written";
  target: GateTarget | null;
  expected: Verdict | null;
  reread: Verdict | null;
  cause: string;
}

const cleanAnswer = (a: string) =>
  a
    .replace(/[#\r\n]+/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 80);

/** The scratch text with its verdict line rewritten; null when it has no `gate_verdict:` line. */
export function rewriteVerdict(body: string, verdict: Verdict, answer: string): string | null {
  const cleaned = body.replace(/^# verdict in-app .*(?:\r?\n|$)/gm, "");
  const lines = cleaned.split("\n");
  const at = lines.findIndex((l) => l.startsWith("gate_verdict:"));
  if (at < 0) return null;
  const note = cleanAnswer(answer);
  const replacement = note && note.toLowerCase() !== verdict ? [`# verdict in-app — réponse : ${note}`, `gate_verdict: ${verdict}`] : [`gate_verdict: ${verdict}`];
  const cr = lines[at]!.endsWith("\r") ? "\r" : "";
  lines.splice(at, 1, ...replacement.map((l) => l + cr));
  return lines.join("\n");
}

export interface VerdictPorts {
  read(dir: string, path: string): Promise<string>;
  write(dir: string, path: string, body: string): Promise<void>;
  resolver?: BranchWorktreeResolver;
}

/** The scratch through the scoped commands: the deny-list and grants apply, and a path needing consent is asked. */
export const scopedFilePorts = (convId: string): VerdictPorts => ({
  read: (dir, path) => readText(dir, path, { convId }),
  write: (dir, path, body) => writeTextScoped(dir, path, body, { convId }),
});

export async function writeGateVerdictForGate(
  a: { gate: FixGate; answer: string; convId: string; fallbackProjectPath: string },
  ports: VerdictPorts = scopedFilePorts(a.convId),
): Promise<VerdictWriteResult> {
  const g = a.gate;
  const verdict = classifyAnswer(a.answer);
  if (kindOf(g) !== "merge" || isFinalChecklist(g) || modeOf(g) !== "gate" || !verdict)
    return { status: "skipped", target: null, expected: verdict, reread: null, cause: verdict ? "" : `réponse « ${a.answer} » non classifiable` };
  const target = await resolveGateTarget(g, a.fallbackProjectPath, ports.resolver);
  const fail = (status: "unwritable" | "mismatch", cause: string, reread: Verdict | null = null): VerdictWriteResult => ({ status, target, expected: verdict, reread, cause });
  if (!target.dir) return fail("unwritable", target.reason || "aucun worktree cible (branche non résolue, projet fermé)");
  let body: string;
  try {
    body = await ports.read(target.dir, target.scratchPath);
  } catch {
    return fail("unwritable", `scratch absent : ${target.scratchPath}`);
  }
  const next = rewriteVerdict(body, verdict, a.answer);
  if (next === null) return fail("unwritable", `ligne \`gate_verdict:\` absente du scratch ${target.scratchPath} — rien à réécrire`);
  try {
    await ports.write(target.dir, target.scratchPath, next);
  } catch (err) {
    return fail("unwritable", `refus du système de fichiers sur ${target.scratchPath} : ${err instanceof Error ? err.message : String(err)}`);
  }
  let reread: string | null;
  try {
    reread = lineField(await ports.read(target.dir, target.scratchPath), "gate_verdict");
  } catch {
    reread = null;
  }
  if (reread === null) return fail("mismatch", `relecture impossible de ${target.scratchPath}`);
  const value = reread.trim().toLowerCase();
  const got = VERDICTS.has(value) ? (value as Verdict) : null;
  if (got !== verdict) return fail("mismatch", `relu « ${got ?? "<nu>"} » au lieu de « ${verdict} » dans ${target.scratchPath}`, got);
  return { status: "written", target, expected: verdict, reread: got, cause: "" };
}

/** The notice shown after a verdict write; null when nothing is to be said. */
export function verdictNotice(r: VerdictWriteResult): string | null {
  if (r.status === "skipped") return null;
  if (r.status !== "written")
    return `⛔ **Verdict de gate non écrit** — \`${r.target?.scratchPath || r.target?.dir || "(aucune cible)"}\` : ${r.cause}\n\nBranche de la gate : \`${r.target?.branch || "(absente)"}\`. La Phase B scriptée n’a **pas** été lancée (elle aurait été refusée en §0 sur un \`gate_verdict\` nu). L’agent reprend la main.`;
  if (r.target?.fallback)
    return `⚠️ **Verdict écrit hors branche** — \`${r.target.scratchPath}\` (projet ouvert, secours) : ${r.target.reason}\n\nSi un autre onglet tient ce projet, le verbe lira le scratch de SA branche et refusera en §0.`;
  return null;
}
