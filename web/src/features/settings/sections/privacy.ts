// Zero retention on the maker's server: the state its replies carry and the texts of its failures.

export interface ZdrState {
  on: boolean;
  eligible: boolean;
}

/** The state of a `/ai/models` or `/ai/privacy` reply; null when it carries no boolean `mode_zdr`. */
export function readZdrReply(body: unknown): ZdrState | null {
  if (!body || typeof body !== "object") return null;
  const b = body as Record<string, unknown>;
  if (typeof b.mode_zdr !== "boolean") return null;
  return { on: b.mode_zdr, eligible: b.mode_zdr_eligible === true };
}

/** The reply's `detail` as text or as an object's `message`, else the status. */
export function zdrErrorText(body: unknown, status: number): string {
  const detail = body && typeof body === "object" ? (body as Record<string, unknown>).detail : undefined;
  if (typeof detail === "string" && detail) return detail;
  if (detail && typeof detail === "object" && typeof (detail as Record<string, unknown>).message === "string") return (detail as { message: string }).message;
  return `PATCH /ai/privacy : HTTP ${status}`;
}
