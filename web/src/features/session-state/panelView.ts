// What the session-state panel shows of a document, computed without a DOM: formats, the
// wake-up line, the plan block's head and the rankings of the heaviest tool calls.
import { estimateTokens } from "$features/chat";

export type SessionDoc = Record<string, any>;

export interface PlanDoc {
  plan_id: string;
  revision: number;
  sections: { context: string; completed: string; remaining: string };
  validation?: { revision: number } | null;
}

export const EMPTY_TEXT = "Aucun session_state pour l’onglet actif.";
export const NO_PLAN_TEXT = "Le document sera créé par la conversation cible.";

export const PLAN_SECTIONS: ReadonlyArray<{ key: keyof PlanDoc["sections"]; title: string }> = [
  { key: "context", title: "Contexte compris" },
  { key: "completed", title: "Déjà réalisé" },
  { key: "remaining", title: "À réaliser" },
];

const DATE_FORMAT = new Intl.DateTimeFormat("fr-FR", {
  day: "2-digit",
  month: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  timeZone: "Europe/Paris",
});

export function formatUpdatedAt(value: unknown): string {
  if (typeof value !== "string" || value.trim() === "") return "—";
  const t = Date.parse(value);
  return Number.isFinite(t) ? DATE_FORMAT.format(new Date(t)) : value;
}

export function formatTokens(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? value.toLocaleString("fr-FR") : "—";
}

/** "H:MM:SS" from one hour on, else "M:SS"; whole seconds, never negative. */
export function formatDuration(ms: unknown): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "—";
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export const titleOf = (doc: SessionDoc): string => (doc.nom as string) || (doc.sujet as string) || "Session sans nom";

export const shownConvId = (doc: SessionDoc | null, tabConvId: string): string => (doc?.conv_id as string) || tabConvId;

export function wakeStatus(reasons: readonly string[]): { active: boolean; text: string; tooltip: string } {
  if (!reasons.length) return { active: false, text: "○ Aucun rappel", tooltip: "Aucun rappel actif" };
  const n = reasons.length;
  return { active: true, text: `⏰ ${n}${n >= 2 ? " rappels actifs" : " rappel actif"}`, tooltip: reasons.join(" · ") };
}

export function planHead(plan: PlanDoc | null): string {
  if (!plan) return "absent";
  return `v${plan.revision}`;
}

export const planBadge = (plan: PlanDoc): string => `v${plan.revision}${plan.validation?.revision === plan.revision ? " · validé" : " · à valider"}`;

export type Severity = "none" | "subtle" | "normal" | "strong" | "warn" | "hot" | "critical";

/** How heavy a tool result weighs, as its card colours it. */
export function tokenSeverity(tokens: number): Severity {
  if (tokens <= 0) return "none";
  if (tokens < 500) return "subtle";
  if (tokens < 2000) return "normal";
  if (tokens < 5000) return "strong";
  if (tokens < 10000) return "warn";
  if (tokens < 25000) return "hot";
  return "critical";
}

export interface MeasuredCall {
  eventId: string;
  messageId: number;
  name: string;
  tokens: number;
  durationMs: number;
}

export function measuredCalls(messages: readonly { id: number; type: string; [k: string]: unknown }[]): MeasuredCall[] {
  const out: MeasuredCall[] = [];
  for (const m of messages) {
    const ev = m.type === "tool" ? (m.toolEvent as Record<string, unknown> | undefined) : undefined;
    if (!ev) continue;
    const result = typeof ev.result === "string" ? ev.result : "";
    out.push({
      eventId: String(ev.id ?? m.id),
      messageId: m.id,
      name: String(ev.name ?? "?"),
      tokens: estimateTokens(result.length),
      durationMs: typeof ev.durationMs === "number" && Number.isFinite(ev.durationMs) ? ev.durationMs : 0,
    });
  }
  return out;
}

const byId = (a: MeasuredCall, b: MeasuredCall) => (a.eventId < b.eventId ? -1 : a.eventId > b.eventId ? 1 : 0);

export function heavyRankings(calls: readonly MeasuredCall[]): { byTokens: MeasuredCall[]; byDuration: MeasuredCall[] } {
  return {
    byTokens: calls.filter((c) => c.tokens > 0).sort((a, b) => b.tokens - a.tokens || byId(a, b)).slice(0, 10),
    byDuration: calls.filter((c) => c.durationMs > 0).sort((a, b) => b.durationMs - a.durationMs || byId(a, b)).slice(0, 10),
  };
}

/** The plan event's plan, when it is the shown group's or the plan the read resolved. */
export function takesPlanEvent(event: { plan_id?: unknown; plan?: unknown }, doc: SessionDoc | null, resolvedPlanId: string | null): PlanDoc | null {
  const id = typeof event.plan_id === "string" ? event.plan_id : "";
  if (!id || !event.plan) return null;
  if (id === doc?.convgroup_id || id === resolvedPlanId) return event.plan as PlanDoc;
  return null;
}
