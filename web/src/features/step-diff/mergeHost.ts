// The dictation popup as a host of the step-diff view: one column per model exchange of one
// dictation merge (its system prompt, user message and answer with duration and cost), the
// answers open at start. The exchanges are shown as they were; nothing is fetched.
import type { DiffEntry, DiffSource } from "$features/variant-diff";
import type { StepDiffHost } from "./host";
import { columnLabel } from "./view";

/** What the popup keeps of one exchange with the model. */
export interface MergeExchange {
  model: string;
  role?: string;
  systemPrompt: string;
  userMessage: string;
  assistantResponse: string;
  durationMs?: number;
  costEur?: number;
  status?: "ok" | "error";
  error?: string;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function mergeExchangeSources(exchanges: readonly MergeExchange[]): DiffSource[] {
  return exchanges.map((e, i) => {
    const meta: NonNullable<DiffEntry["meta"]> = {};
    if (finite(e.durationMs) && e.durationMs > 0) meta.durationMs = e.durationMs;
    if (finite(e.costEur) && e.costEur >= 0) meta.costCents = e.costEur * 100;
    const entries: DiffEntry[] = [];
    if (e.systemPrompt.trim()) entries.push({ role: "system", text: e.systemPrompt });
    if (e.userMessage.trim()) entries.push({ role: "user", text: e.userMessage });
    const answer = e.status === "error" ? `✕ ${e.error ?? "erreur"}` : e.assistantResponse;
    entries.push({ role: "assistant", text: answer, ...(Object.keys(meta).length ? { meta } : {}) });
    return { label: columnLabel(i), model: e.model, source: "dump", detail: e.role ? `échange ${e.role}` : "échange", entries };
  });
}

/** The host for one merge's exchanges; the first exchange is the reference. */
export function mergeExchangesHost(exchanges: readonly MergeExchange[], onClose: () => void = () => {}): StepDiffHost {
  const shown = [...exchanges];
  let ref = 0;
  return {
    load: async () => mergeExchangeSources(shown),
    convIds: () => [],
    activeIndex: () => ref,
    onSelectRef: (i) => void (ref = i),
    onClose,
    openRoles: ["assistant"],
  };
}
