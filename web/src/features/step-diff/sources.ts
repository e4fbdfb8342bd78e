// One column of the step-diff view: a variant's latest dump read as entries (with the store's
// round measures attached and its terminal calls appended), or the panel's stored messages when
// there is no dump.
import { DumpServiceError, latestDump, normalizeDump, pretty, type DumpClientOptions, type NormalizedDump } from "$features/payload-dumps";
import { costUsdOf, type NormalizedUsage, type Prices } from "$features/call-metrics";
import { segmentEntries, type DiffEntry, type DiffSource } from "$features/variant-diff";

export interface StoreMessage {
  type: string;
  content?: unknown;
  displayOnly?: unknown;
  ephemeral?: unknown;
  toolEvent?: { name?: unknown; input?: unknown; result?: unknown; status?: unknown } | null;
  usage?: unknown;
  prices?: unknown;
  costUsd?: unknown;
  roundDurationMs?: unknown;
}

export interface SourceInput {
  label: string;
  model: string;
  convId: string | null;
  messages: readonly StoreMessage[];
  /** A request held before its sending by the round hold, or null. */
  pending?: HeldRequest | null;
  /** The repair state's phase, read from the session state. */
  state: { phase: string | null; at: string | null } | null;
}

/** What a held round would send: the call's parts as the request builder gave them. */
export interface HeldRequest {
  model?: string;
  system?: string;
  userContext?: string;
  tools?: unknown;
  messages: readonly unknown[];
  note?: string;
}

type Meta = NonNullable<DiffEntry["meta"]>;

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Arguments as pretty JSON; a JSON text (even one encoded twice) is decoded first. */
export function prettyArguments(args: unknown): string {
  let value = args;
  for (let i = 0; i < 2 && typeof value === "string"; i++) {
    try {
      value = JSON.parse(value) as unknown;
    } catch {
      break;
    }
  }
  return typeof value === "string" ? value : pretty(value ?? {});
}

/** Round duration, tokens and cost of one assistant message. */
export function measuresOf(m: StoreMessage): Meta | null {
  const meta: Meta = {};
  if (finite(m.roundDurationMs) && m.roundDurationMs > 0) meta.durationMs = m.roundDurationMs;
  const u = m.usage && typeof m.usage === "object" ? (m.usage as NormalizedUsage) : null;
  if (u) {
    meta.tokensIn = (u.tok_in ?? 0) + (u.tok_cr ?? 0) + (u.tok_cw ?? 0);
    meta.tokensOut = (u.tok_out ?? 0) + (u.reasoning_tokens ?? 0);
  }
  if (u && m.prices && typeof m.prices === "object") meta.costCents = costUsdOf(u, m.prices as Prices) * 100;
  else if (finite(m.costUsd) && m.costUsd > 0) meta.costCents = m.costUsd * 100;
  return Object.keys(meta).length ? meta : null;
}

/** The panel's stored messages as entries: no system prompt nor tools, display-only notes skipped. */
export function storeEntries(messages: readonly StoreMessage[]): DiffEntry[] {
  const out: DiffEntry[] = [];
  let carried: Meta | null = null;
  for (const m of messages) {
    if (m.displayOnly || m.ephemeral) continue;
    const text = str(m.content);
    if (m.type === "tool" && m.toolEvent) {
      const ev = m.toolEvent;
      const call: DiffEntry = { role: "tool_use", toolName: str(ev.name), text: prettyArguments(ev.input ?? {}), raw: ev };
      if (carried) [call.meta, carried] = [carried, null];
      out.push(call, { role: "tool_result", toolName: str(ev.name), text: str(ev.result) });
    } else if (m.type === "assistant") {
      const meta = measuresOf(m);
      if (text.trim()) out.push({ role: "assistant", text, ...(meta ? { meta } : {}) });
      else carried = meta;
    } else if ((m.type === "user" && text.trim()) || m.type === "system") {
      out.push({ role: "user", text });
    }
  }
  return out;
}

/** A normalised dump as entries: system, tools, the messages, then the captured response. */
export function dumpEntries(dump: NormalizedDump): DiffEntry[] {
  const out: DiffEntry[] = [];
  if (dump.systemMessage) out.push({ role: "system", text: dump.systemMessage.full, raw: dump.systemMessage.raw });
  if (dump.toolsHtml) out.push({ role: "tools", text: dump.toolsHtml, raw: dump.toolsRaw });
  const unanswered: string[] = [];
  for (const item of dump.messages) {
    if (item.role === "system") continue;
    if ((item.role === "user" || item.role === "assistant") && !item.full.trim()) continue;
    if (item.role === "tool_use") {
      unanswered.push(item.toolName ?? "");
      out.push({ role: "tool_use", toolName: item.toolName ?? "", text: prettyArguments(item.full), raw: item.raw });
    } else if (item.role === "tool_result") {
      out.push({ role: "tool_result", toolName: unanswered.shift() ?? "", text: item.full, raw: item.raw });
    } else out.push({ role: item.role, text: item.full, raw: item.raw });
  }
  if (dump.responseText.trim()) out.push({ role: "assistant", text: dump.responseText });
  return out;
}

interface StoreRound {
  text: string;
  tools: string[];
  meta: Meta | null;
}

function storeRounds(messages: readonly StoreMessage[]): StoreRound[] {
  const rounds: StoreRound[] = [];
  let current: StoreRound | null = null;
  for (const m of messages) {
    if (m.displayOnly || m.ephemeral) continue;
    if (m.type === "assistant") {
      current = { text: str(m.content), tools: [], meta: measuresOf(m) };
      rounds.push(current);
    } else if (m.type === "tool" && m.toolEvent) current?.tools.push(str(m.toolEvent.name));
    else if (m.type === "user" || m.type === "system") current = null;
  }
  return rounds;
}

const collapse = (t: string) => t.replace(/\s+/g, " ").trim();

/** The dump's rounds: runs of consecutive assistant and call entries. */
function dumpRounds(entries: readonly DiffEntry[]): DiffEntry[][] {
  const rounds: DiffEntry[][] = [];
  let run: DiffEntry[] | null = null;
  for (const e of entries) {
    if (e.role === "assistant" || e.role === "tool_use") {
      if (!run) rounds.push((run = []));
      run.push(e);
    } else run = null;
  }
  return rounds;
}

/** Puts the store's round measures on the dump's entries; a note says why they were left off. */
export function attachMeasures(entries: DiffEntry[], messages: readonly StoreMessage[], withResponse: boolean): string | null {
  let store = storeRounds(messages);
  if (!store.some((r) => r.meta)) return null;
  const dump = dumpRounds(entries);
  if (!withResponse && store.length === dump.length + 1) store = store.slice(0, -1);
  if (store.length !== dump.length) return `mesures masquées : ${store.length} rounds au store, ${dump.length} au dump`;
  const plan: Array<[DiffEntry, Meta]> = [];
  for (let i = 0; i < store.length; i++) {
    const s = store[i]!;
    const d = dump[i]!;
    const calls = d.filter((e) => e.role === "tool_use").map((e) => e.toolName ?? "");
    if (calls.length !== s.tools.length || calls.some((n, k) => n !== s.tools[k])) return `mesures masquées : outils différents au round ${i + 1}`;
    if (!s.meta) continue;
    const assistants = d.filter((e) => e.role === "assistant");
    let target: DiffEntry | undefined;
    if (collapse(s.text)) {
      target = assistants.find((e) => collapse(e.text) === collapse(s.text));
      if (!target && assistants.length && collapse(assistants.map((e) => e.text).join("")) === collapse(s.text)) target = assistants[0];
      if (!target) return `mesures masquées : texte différent au round ${i + 1}`;
    } else target = d.find((e) => e.role === "tool_use") ?? d[0];
    if (target) plan.push([target, s.meta]);
  }
  for (const [e, meta] of plan) e.meta = meta;
  return null;
}

const STEP_COMMAND = /ke-fix-step\.py|uifx-step-validate\.sh|uifx-init\.sh/;

/** The store's tool events past the dump's calls, appended as calls when the first ones agree. */
export function appendTerminalCalls(entries: DiffEntry[], messages: readonly StoreMessage[], state: SourceInput["state"]): { note: string | null; added: number } {
  const events = messages.filter((m) => m.type === "tool" && m.toolEvent && !m.displayOnly && !m.ephemeral).map((m) => m.toolEvent!);
  const calls = entries.filter((e) => e.role === "tool_use");
  if (events.length <= calls.length) return { note: null, added: 0 };
  if (calls.some((c, i) => (c.toolName ?? "") !== str(events[i]!.name))) return { note: "appels terminaux non repris : outils du store ≠ dump", added: 0 };
  const currentStep = segmentEntries(entries).at(-1)?.step ?? null;
  const extra = events.slice(calls.length);
  for (const ev of extra) {
    const call: DiffEntry = { role: "tool_use", toolName: str(ev.name), text: prettyArguments(ev.input ?? {}), raw: ev };
    entries.push(call);
    const status = str(ev.status);
    if (typeof ev.result === "string" && status !== "pending" && status !== "running") {
      entries.push({ role: "tool_result", toolName: call.toolName, text: ev.result });
      continue;
    }
    call.pending = true;
    if (state?.phase && state.phase !== currentStep && STEP_COMMAND.test(call.text)) call.anchor = { step: state.phase, at: state.at };
  }
  return { note: null, added: extra.length };
}

const storeSource = (input: SourceInput, detail: string): DiffSource => ({
  label: input.label,
  model: input.model,
  source: "store",
  detail,
  entries: storeEntries(input.messages),
});

/** The held request as entries; those after the last answer or call the model has seen are unsent. */
export function requestSource(input: SourceInput, pending: HeldRequest): DiffSource {
  const system = [pending.system, pending.userContext].filter((t): t is string => typeof t === "string" && t.trim() !== "").join("\n\n");
  const dump = normalizeDump({
    context: { provider: "anthropic", conv_id: input.convId ?? "" },
    request: { call_params: { model: pending.model ?? "", system, tools: pending.tools ?? [], messages: pending.messages } },
  });
  const entries = dumpEntries(dump);
  const lastSeen = entries.findLastIndex((e) => e.role === "assistant" || e.role === "tool_use");
  entries.forEach((e, i) => {
    if (i > lastSeen && e.role !== "system" && e.role !== "tools") e.unsent = true;
  });
  const measured = attachMeasures(entries, input.messages, true);
  const notes = [pending.note, measured].filter((n): n is string => !!n);
  return {
    label: input.label,
    model: pending.model || input.model,
    source: "request",
    detail: ["requête tenue avant envoi", ...notes].join(" · "),
    entries,
  };
}

export async function loadDiffSource(input: SourceInput, opts: DumpClientOptions = {}): Promise<DiffSource> {
  if (!input.convId) return storeSource(input, "conv sans id");
  if (input.pending) return requestSource(input, input.pending);
  try {
    const latest = await latestDump(input.convId, opts);
    if (!latest) return storeSource(input, "aucun dump pour cette conv");
    const dump = normalizeDump(latest.payload);
    const entries = dumpEntries(dump);
    const notes: string[] = [];
    const measured = attachMeasures(entries, input.messages, dump.responseText.trim() !== "");
    if (measured) notes.push(measured);
    const terminal = appendTerminalCalls(entries, input.messages, input.state);
    if (terminal.note) notes.push(terminal.note);
    if (terminal.added) notes.push(`+ ${terminal.added} appel(s) terminal(aux) du store`);
    return {
      label: input.label,
      model: dump.model !== "unknown" ? dump.model : input.model,
      source: "dump",
      detail: [latest.filename, dump.startedAt, ...notes].join(" · "),
      entries,
    };
  } catch (err) {
    if (err instanceof DumpServiceError) return storeSource(input, err.message);
    return storeSource(input, `lecture du dump KO : ${err instanceof Error ? err.message : String(err)}`);
  }
}
