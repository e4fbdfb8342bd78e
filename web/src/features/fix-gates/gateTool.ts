// `ke_fix_gate`, the repair's own card tool: "start" shows the start card and attests it in the
// scratch, "report" shows the final report; decision gates are refused here (they go through
// `ask_user`, whose card waits for the answer).
import { imageSeen, type ToolOutcome } from "$features/agent-loop";
import { drawGateCard } from "./cards";
import { authoritativeRequest } from "./fixLog";
import { completeGateIdentity, text, type FixGate } from "./gateRecord";
import { identityGroup, validateGate } from "./validation";
import { readScratch, resolveGateTarget, scopedFilePorts, type VerdictPorts } from "./verdicts";

export const START_CARD_OUTPUT =
  "Carte HTML de démarrage affichée avec la reformulation. Sans attendre de réponse ni recopier la carte, l’application atteste le rendu dans le scratch de la branche ; exécute directement python3 scripts/ke-fix-step.py next.";
export const REPORT_CARD_OUTPUT = "Rapport de finalisation affiché (carte 🏁 TERMINÉ). Ne recopie pas la carte en texte.";
export const ATTESTATION_LINE = "understanding_presented: yes — carte HTML de démarrage rendue";

const GATE_MODE_LINES = [
  "ke_fix_gate(mode:'gate') est REFUSÉ : il n'affiche PAS de gate répondable (aucune attente utilisateur — pas de pending_user, chat_state reste idle).",
  "Une carte posée ainsi reste visible pendant que le tour continue à générer.",
  "Pose la gate avec UN SEUL appel ask_user :",
  '  ask_user(question: "<question>", gate: { title, bug, fix, files, refs, test, commits, id8, subject, reformulation, … })',
  "N'envoie PAS `options` : les boutons d'une gate sont imposés par l'app (Merger / Commit simple / Modifier / Annuler, ou le jeu propre au checkout et à la checklist finale). Tu décides du CONTENU, jamais des choix offerts.",
  "Ne rappelle PAS ke_fix_gate pour une gate. ke_fix_gate ne sert QU'au rapport final (mode:'report').",
];

const CARRIED_FIELDS = [
  "title", "tags", "bug", "fix", "fix_details", "subject", "reformulation", "request", "files", "refs", "test", "proof_review",
  "proof_before_sha256", "proof_before_waiver", "proof_sha256", "commits", "frictions", "proof_mode", "proof_source", "proof_command",
  "proof_before_excerpt", "proof_after_excerpt", "branch", "version", "id8", "date",
] as const;

function filled(v: unknown): boolean {
  if (typeof v === "string") return text(v) !== "";
  if (Array.isArray(v)) return v.length > 0;
  if (v && typeof v === "object") return Object.keys(v).length > 0;
  return typeof v === "number" || typeof v === "boolean";
}

export function gateModeRefusal(input: Record<string, unknown>): string {
  const carried: Record<string, unknown> = {};
  for (const key of CARRIED_FIELDS) if (filled(input[key])) carried[key] = input[key];
  const lines = [...GATE_MODE_LINES];
  if (Object.keys(carried).length) lines.push(`Champs déjà normalisés à reprendre dans \`gate\` (ne les reconstruis pas) : ${JSON.stringify(carried)}`);
  return lines.join("\n");
}

export interface GateToolDeps {
  apiKey(): string | null;
  makerBase(): string;
  skills(): readonly { name: string; description: string }[];
  ports?: (convId: string) => VerdictPorts;
  fetcher?: Parameters<typeof authoritativeRequest>[3];
  phase?: (convId: string) => string | undefined;
}

const PRESENTED_FIELD = /^(\s*)understanding_presented:.*$/m;

/** Null once the start card is attested in the fix's scratch, else why not. */
async function attestStartCard(gate: FixGate, projectPath: string, ports: VerdictPorts): Promise<string | null> {
  const target = await resolveGateTarget(gate, projectPath, ports.resolver);
  if (target.fallback || !target.registered) return `cible scratch non vérifiée : ${target.reason || target.branch || "branche absente"}`;
  let body: string;
  try {
    body = await ports.read(target.dir, target.scratchPath);
  } catch {
    return `scratch absent : ${target.scratchPath}`;
  }
  if (!PRESENTED_FIELD.test(body)) return `champ understanding_presented absent : ${target.scratchPath}`;
  try {
    await ports.write(target.dir, target.scratchPath, body.replace(PRESENTED_FIELD, (_m, indent: string) => `${indent}${ATTESTATION_LINE}`));
  } catch (err) {
    return `attestation impossible dans ${target.scratchPath} : ${err instanceof Error ? err.message : String(err)}`;
  }
  const again = await ports.read(target.dir, target.scratchPath).catch(() => "");
  return again.split(/\r?\n/).some((l) => l.trim() === ATTESTATION_LINE) ? null : `attestation non relue dans ${target.scratchPath}`;
}

export async function keFixGateTool(input: Record<string, unknown>, projectPath: string, convId: string, deps: GateToolDeps): Promise<ToolOutcome> {
  const mode = text(input.mode);
  if (mode !== "start" && mode !== "report") return { output: gateModeRefusal(input), isError: true };
  const ports = (deps.ports ?? scopedFilePorts)(convId);
  const { mode: _mode, ...fields } = input;
  let gate: FixGate = completeGateIdentity({ ...fields, mode }, projectPath, deps.skills());
  if (mode === "report") {
    const defects = identityGroup(gate);
    if (defects.length) return { output: defects.join("\n"), isError: true };
    return { output: REPORT_CARD_OUTPUT, isError: false, html: drawGateCard(gate) };
  }
  const found = await authoritativeRequest(text(gate.id8).toLowerCase(), deps.apiKey(), deps.makerBase(), deps.fetcher);
  if ("error" in found) return { output: `Carte de démarrage refusée — ${found.error}`, isError: true };
  gate = { ...gate, request: found.request };
  const scratch = await readScratch(await resolveGateTarget(gate, projectPath, ports.resolver), ports.read);
  const refusal = validateGate(gate, { convId: convId || null, scratch, seen: (c, d) => imageSeen(c, d), phase: deps.phase?.(convId) });
  if (refusal) return { output: refusal, isError: true };
  const html = drawGateCard(gate);
  const cause = await attestStartCard(gate, projectPath, ports);
  const output = cause
    ? `${START_CARD_OUTPUT}\n⚠️ Attestation machine absente (${cause}) : §2.0 refusera next ; corrige la cible sans affirmer que la carte a été attestée.`
    : START_CARD_OUTPUT;
  return { output, isError: false, html };
}
