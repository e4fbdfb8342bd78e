// Brings a message of the active tab's transcript into view.
export function scrollToMessage(messageId: number | string): boolean {
  const el = document.querySelector(`[data-tab-active="true"] [data-msg-id="${CSS.escape(String(messageId))}"]`);
  if (!el) return false;
  el.scrollIntoView({ block: "center", behavior: "smooth" });
  return true;
}
