// Wake notices gathered during a turn: shown when the turn ends, and only while a wake of the
// conversation is really due soon; otherwise they would promise a wake that will not come.
export const WAKE_NOTICE_WINDOW_MS = 180_000;

export function flushWakeNotices(notices: Map<string, string>, dueSoon: (windowMs: number) => boolean, append: (text: string) => void): void {
  if (!notices.size) return;
  const texts = [...notices.values()];
  notices.clear();
  if (!dueSoon(WAKE_NOTICE_WINDOW_MS)) return;
  for (const text of texts) append(text);
}
