// The usage figures of a reply, in one shape whatever the transport reported.

export interface NormalizedUsage {
  tok_in: number;
  tok_cr: number;
  tok_cw: number;
  tok_out: number;
  reasoning_tokens?: number;
  ctx_total?: number;
  ctx_cr?: number;
}

export function normalizeUsage(raw: any): NormalizedUsage {
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const hasCacheRead = typeof raw?.cache_read_input_tokens === "number";
  const u: NormalizedUsage = {
    tok_in: hasCacheRead ? n(raw.input_tokens) : Math.max(0, n(raw?.input_tokens) - n(raw?.cached_tokens)),
    tok_cr: hasCacheRead ? n(raw.cache_read_input_tokens) : n(raw?.cached_tokens),
    tok_cw: n(raw?.cache_creation_input_tokens),
    tok_out: Math.max(0, n(raw?.output_tokens) - n(raw?.reasoning_tokens)),
  };
  if (typeof raw?.reasoning_tokens === "number") u.reasoning_tokens = raw.reasoning_tokens;
  if (n(raw?.context_tokens) > 0) {
    u.ctx_total = raw.context_tokens;
    u.ctx_cr = n(raw.context_cached_tokens);
  }
  return u;
}
