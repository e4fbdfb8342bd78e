// The batch transcription of the whole clip by the maker's server: from the streaming socket when
// the server already computed it there, else over HTTP, optionally biased towards the glossary.
import { chatApiBase, primedApiKey } from "$features/chat";
import { auditedPageFetch } from "$features/network-audit";
import { scrubErrorText } from "$lib/diagnostics";
import { bytesToBase64, concatPcm16, glossaryTerms, type CandidateRow } from "$features/dictation-door";
import { awaitWsBatchResult } from "./dictationWsBatch";
import { providerTimingOf } from "./voxtral";

export const BATCH_TIMEOUT_MS = 65_000;
export const BATCH_EUR_PER_MINUTE = 0.0028;

export interface BatchOptions {
  biasing?: boolean;
  glossary?: string[];
  dictationId?: string | null;
}

const singleWords = (terms: readonly string[]) => [...new Set(terms.flatMap((t) => t.split(/\s+/)).filter(Boolean))].slice(0, 100);

export async function transcribeVoxtralBatch(chunks: readonly ArrayBuffer[], opts: BatchOptions = {}): Promise<CandidateRow> {
  const biasing = !!opts.biasing;
  const row: CandidateRow = biasing
    ? { id: "batch-biasing", label: "Voxtral batch + biasing (②)", family: "②biasing", status: "running", text: "", ms: null }
    : { id: "batch-raw", label: "Voxtral batch (brut)", family: "base", status: "running", text: "", ms: null };
  const t0 = performance.now();
  const elapsed = () => Math.round(performance.now() - t0);
  const fail = (note: string): CandidateRow => ({ ...row, status: "error", ms: elapsed(), note });
  const key = await primedApiKey();
  if (!key) return fail("Clé API absente");
  if (chunks.length === 0) return fail("Aucun audio capté");
  const terms = biasing ? [...new Set((opts.glossary ?? glossaryTerms()).map((t) => t.trim()).filter(Boolean))].slice(0, 100) : [];
  if (biasing && terms.length === 0) return fail("Biasing demandé mais glossaire vide");

  const ws = await awaitWsBatchResult("batch", biasing ? terms : null);
  if (ws) {
    return {
      ...row,
      status: ws.text && !ws.error ? "ok" : "error",
      text: ws.text,
      ms: ws.latencyMs ?? 0,
      costEur: ws.costEur,
      provider: ws.provider ?? null,
      note: ws.error ?? "via WebSocket",
    };
  }

  const pcm = concatPcm16(chunks);
  const minutes = pcm.length / 16000 / 60;
  const post = async (bias: string[] | null) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), BATCH_TIMEOUT_MS);
    try {
      const body: Record<string, unknown> = { pcm16_b64: bytesToBase64(new Uint8Array(pcm.buffer)), sample_rate: 16000, language: "fr" };
      if (bias) body.context_bias = bias;
      body.dictation_id = opts.dictationId ?? null;
      const sentAt = Date.now();
      const res = await auditedPageFetch(chatApiBase + "/ai/transcribe/batch", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer " + key },
        body: JSON.stringify(body),
        signal: abort.signal,
      });
      const headersAt = Date.now();
      const text = await res.text();
      if (!res.ok) throw new Error("HTTP " + res.status + " " + text.slice(0, 120));
      const reply = (JSON.parse(text || "{}") ?? {}) as Record<string, unknown>;
      return { reply, timing: providerTimingOf(reply.srv_marks, sentAt, headersAt) };
    } finally {
      clearTimeout(timer);
    }
  };
  let retried = false;
  try {
    let got;
    try {
      got = await post(biasing ? terms : null);
    } catch (err) {
      if (!biasing || !terms.some((t) => /\s/.test(t))) throw err;
      retried = true;
      got = await post(singleWords(terms));
    }
    const { reply, timing } = got;
    const sent = retried ? singleWords(terms).length : terms.length;
    const note = biasing
      ? `${typeof reply.context_bias_count === "number" ? reply.context_bias_count : sent} termes biais${retried ? " · fallback mots simples" : ""}`
      : typeof reply.latency_ms === "number"
        ? `upstream ${reply.latency_ms}ms`
        : undefined;
    return {
      ...row,
      status: "ok",
      text: typeof reply.text === "string" ? reply.text.trim() : "",
      ms: elapsed(),
      costEur: minutes * BATCH_EUR_PER_MINUTE,
      provider: timing,
      ...(note ? { note } : {}),
    };
  } catch (err) {
    return fail(scrubErrorText(err instanceof Error ? err.message : String(err), [key]));
  }
}
