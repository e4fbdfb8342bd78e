// What auto mode needs from the start: the host the chat view installs and the periodic check of
// the auto-mode conversations. The supervisor that decides loads at the first check or turn.
import { autoModeIds, onAutoModeSizeChange } from "$features/chat";
import { lazyPart, loadPart } from "$lib/ui";
import { AUTO_MODE_CHECK_MS, replaceAutoModeHost, resetAutoModeHostForTests, type AutoModeHost } from "./autoModeHost";

let timer: ReturnType<typeof setInterval> | null = null;
let offSize: (() => void) | null = null;

const supervisor = lazyPart("Mode Auto", () => import("./autoModeSupervisor"));

/** Installed by the conversation lifecycle; what is not given keeps its default. */
export function setAutoModeHost(next: Partial<AutoModeHost>): void {
  replaceAutoModeHost(next);
  if (!offSize) {
    offSize = onAutoModeSizeChange(followSize);
    followSize(autoModeIds().length);
  }
}

function check(): void {
  loadPart(supervisor)
    .then((m) => m.checkAutoModeConversations())
    .catch((err: unknown) => console.warn(`[auto-mode] ${err instanceof Error ? err.message : String(err)}`));
}

function followSize(size: number): void {
  if (size > 0 && !timer) timer = setInterval(check, AUTO_MODE_CHECK_MS);
  else if (size === 0 && timer) {
    clearInterval(timer);
    timer = null;
  }
}

/** Test seam. */
export function resetAutoModeWatchForTests(): void {
  resetAutoModeHostForTests();
  if (timer) clearInterval(timer);
  timer = null;
  offSize?.();
  offSize = null;
}
