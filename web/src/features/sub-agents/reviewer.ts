// The reviewer specialists: their roles, the read-only rule with its wrong-tree check, the
// verdict line a review must end with, and the budget that asks a reviewer to conclude.
import { loadCfg } from "$lib/tuning";
import { roundCents, type NormalizedUsage, type Prices } from "$features/call-metrics";

export const REVIEWER_ROLES = ["fond", "regressions", "securite", "regles", "generaliste", "gate", "ui"] as const;
export const isReviewerRole = (role: unknown): role is string => typeof role === "string" && (REVIEWER_ROLES as readonly string[]).includes(role);

const READ_ONLY_TOOLS = new Set(["read_file", "read_image", "list_files", "search_files", "read_product_docs"]);
const WORKTREES = "/.claude/worktrees/";

const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "").toLowerCase();
const isAbsolute = (p: string) => /^(\/|[a-zA-Z]:[\\/])/.test(p);

/** The refusal of a reviewer's tool call, or null; no role means no reviewer. */
export function reviewerToolRefusal(role: string | null | undefined, projectPath: string | null | undefined, call: { name: string; input: Record<string, unknown> }): string | null {
  if (role === null || role === undefined || role === "") return null;
  if (!isReviewerRole(role) || !READ_ONLY_TOOLS.has(call.name))
    return `reviewer_read_only: le spécialiste ${role} ne peut pas appeler ${call.name}. Consigner le défaut dans le rapport ; le principal seul effectue les corrections.`;
  const project = norm(projectPath ?? "");
  const at = project.indexOf(WORKTREES);
  const path = typeof call.input.path === "string" ? call.input.path : "";
  if (at < 0 || !path || !isAbsolute(path)) return null;
  const main = project.slice(0, at);
  const target = norm(path);
  const inside = (root: string) => target === root || target.startsWith(`${root}/`);
  if (inside(main) && !inside(project))
    return `reviewer_wrong_tree: ${path} est dans le checkout principal, pas dans le worktree revu. Le code examiné est sous ${projectPath} — relire ce chemin là.`;
  return null;
}

export function reviewerTransportRefusal(role: unknown, codex: unknown): string | null {
  return isReviewerRole(role) && typeof codex !== "boolean" ? "Reviewer : transport explicite requis (codex=true, ou codex=false pour SaaS)." : null;
}

export const isSnapshot = (s: unknown): s is string => typeof s === "string" && /^[0-9a-f]{64}$/.test(s);

const unwrap = (line: string) => {
  for (const mark of ["**", "__", "`"]) if (line.length >= 2 * mark.length && line.startsWith(mark) && line.endsWith(mark)) return line.slice(mark.length, -mark.length);
  return line;
};

/** A "Rapport final" line, and a last line "REVIEW_VERDICT <snapshot> <role> <verdict>". */
export function reviewVerdictValid(text: string, role: string, snapshot: string): boolean {
  if (!isSnapshot(snapshot)) return false;
  const lines = text.trim().split(/\r?\n/);
  if (!lines.some((l) => /^rapport final\b/i.test(l.trim()))) return false;
  const verdicts = role === "generaliste" ? ["CONFORME", "CORRECTIONS", "INCOMPLET"] : ["CONFORME", "CORRECTIONS"];
  const last = unwrap(lines.at(-1)!.trim());
  return verdicts.some((v) => last === `REVIEW_VERDICT ${snapshot} ${role} ${v}`);
}

export function reviewSnapshotFromText(text: string): string | null {
  return /^REVIEW_SNAPSHOT ([0-9a-f]{64})(?:\r?\n|$)/.exec(text)?.[1] ?? null;
}

export interface ReviewerBudget {
  maxCostUsd: number;
  maxMs: number;
  maxRounds: number;
  announcedRounds: number;
  graceRounds: number;
}

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() && Number.isFinite(Number(v)) ? Number(v) : null);

/** The budget from the tuning values, the defaults where they are not numbers. */
export function reviewerBudget(cfg: Record<string, unknown> = {}): ReviewerBudget {
  const cents = finite(cfg.reviewer_max_cost_cts);
  const minutes = finite(cfg.reviewer_max_minutes);
  const rounds = finite(cfg.reviewer_max_messages);
  return {
    maxCostUsd: cents !== null ? cents / 100 : 2,
    maxMs: minutes !== null ? minutes * 60_000 : 300_000,
    maxRounds: rounds !== null ? rounds : 100,
    announcedRounds: 2,
    graceRounds: 5,
  };
}

const CONTEXT_CAPS: Array<[string, number]> = [["claude-haiku", 100_000]];
const contextCap = (model: string) => CONTEXT_CAPS.find(([prefix]) => model.startsWith(prefix))?.[1] ?? null;
const cents = (usd: number) => {
  const c = usd * 100;
  return c < 10 ? c.toFixed(2) : String(Math.round(c));
};

/** The first budget limit reached, as the reason the wrap-up text names; null while within. */
export function reviewerBudgetReason(
  budget: ReviewerBudget,
  stats: { costUsd: number; contextTokens: number; model: string },
  rounds: number,
  elapsedMs: number,
): string | null {
  if (stats.costUsd >= budget.maxCostUsd) return `coût ${cents(stats.costUsd)} cts ≥ ${cents(budget.maxCostUsd)} cts`;
  const cap = contextCap(stats.model);
  if (cap !== null && stats.contextTokens >= 0.8 * cap) return `contexte ${Math.round(stats.contextTokens / 1000)}k tokens, plafond ${cap / 1000}k`;
  if (elapsedMs >= budget.maxMs) return `durée ≥ ${Math.round(budget.maxMs / 60_000)} min`;
  if (rounds >= budget.maxRounds) return `${budget.maxRounds} messages`;
  return null;
}

export const reviewerWrapUpText = (reason: string, budget: ReviewerBudget): string =>
  `Budget de revue atteint (${reason}). Arrête d'explorer : rends MAINTENANT ton « Rapport final » avec ce que tu as établi, en signalant ce qui reste non vérifié. Conclus en ${budget.announcedRounds} messages au plus.`;

export function reviewerFallbackVerdict(role: string, snapshot: string): string | null {
  if (!isReviewerRole(role) || !isSnapshot(snapshot)) return null;
  return `Rapport final : budget de revue dépassé sans reçu produit par le reviewer, malgré la demande de conclure ; inspection inachevée, correction requise.\n\nREVIEW_VERDICT ${snapshot} ${role} CORRECTIONS`;
}

export const reviewerBudgetSentence = (budget: ReviewerBudget): string =>
  `budget de ${Math.round(budget.maxCostUsd * 100)} cts, ${Math.round(budget.maxMs / 60_000)} min et ${budget.maxRounds} messages ; au premier franchi, un message te demandera de conclure`;

export interface AgentMission {
  agentId: string;
  title: string;
  reviewerRole: string | null;
  reviewSnapshot: string | null;
}

/** The stop reminder of a sub-agent that stopped without its report, or null. */
export function subAgentStopReminder(mission: AgentMission, lastText: string, nudges: number): string | null {
  if (mission.reviewerRole && mission.reviewSnapshot && reviewVerdictValid(lastText, mission.reviewerRole, mission.reviewSnapshot)) return null;
  const head = lastText.replace(/^[\s>*_#`\-–—]+/, "").slice(0, 13).toLowerCase();
  if (head === "rapport final" || nudges > 3) return null;
  return `<sys>Tu es le sous-agent « ${mission.title} ». Tu t’es arrêté sans rendre ton rapport. N’écris AUCUNE phrase d’annonce : ta prochaine sortie est SOIT un appel du tool exact demandé par ton brief (ex. \`web_search\` si le brief demande une recherche — un \`run_bash date\` ou un tool accessoire NE compte pas), SOIT ton « Rapport final : … » si tu as déjà les résultats.</sys>`;
}

interface BudgetMessage {
  type: string;
  usage?: unknown;
  prices?: unknown;
  costUsd?: unknown;
}

/** What the conversation has spent so far: its assistant rounds' cost and the last context size. */
function spentOf(messages: readonly BudgetMessage[]): { costUsd: number; contextTokens: number } {
  let costUsd = 0;
  let contextTokens = 0;
  for (const m of messages) {
    if (m.type !== "assistant") continue;
    const usage = m.usage as NormalizedUsage | undefined;
    costUsd += usage ? roundCents({ usage, costUsd: m.costUsd as number | undefined, prices: m.prices as Prices | undefined }) / 100 : typeof m.costUsd === "number" ? m.costUsd : 0;
    if (usage) contextTokens = typeof usage.ctx_total === "number" ? usage.ctx_total : 0;
  }
  return { costUsd, contextTokens };
}

/** The loop limits of a reviewer's turn: the budget check, its grace rounds and the fallback verdict. */
export function reviewerLoopLimits(
  mission: AgentMission,
  messages: () => readonly BudgetMessage[],
  model: string,
  budget: ReviewerBudget = reviewerBudget(loadCfg() as Record<string, unknown>),
): { maxRounds: number; maxRoundsText: string | undefined; wrapUp: { check(rounds: number, elapsedMs: number): string | null; graceRounds: number } } | null {
  if (!isReviewerRole(mission.reviewerRole)) return null;
  return {
    maxRounds: budget.maxRounds + budget.graceRounds,
    maxRoundsText: reviewerFallbackVerdict(mission.reviewerRole, mission.reviewSnapshot ?? "") ?? undefined,
    wrapUp: {
      check(rounds, elapsedMs) {
        const reason = reviewerBudgetReason(budget, { ...spentOf(messages()), model }, rounds, elapsedMs);
        return reason ? reviewerWrapUpText(reason, budget) : null;
      },
      graceRounds: budget.graceRounds,
    },
  };
}
