// Snapping the user's last message near the top while its answer grows below it, or following
// the bottom; and the composer's overlay reserve over the transcript.
import { readLogoAnchor } from "./logoGap";

export const SNAP_REAIM_MS = 60;
export const SNAP_DURATION_MS = 450;
export const SNAP_USER_GAP_PX = 64;
export const SNAP_MIN_TOP_PX = 8;

/** The target top of the user message in the view: its bottom `gap` above the logo's anchor. */
export const userPosition = (anchor: number, height: number, gap = SNAP_USER_GAP_PX): number => Math.max(SNAP_MIN_TOP_PX, anchor - gap - height);

export interface Placement {
  /** Where the message's top goes in the view. */
  targetTop: number;
  scrollTarget: number;
  /** The scroll position the message is held at; null for a message taller than the view. */
  pin: number | null;
}

export function placement(p: { top: number; height: number; visible: number; maxScroll: number; anchor: number; gap?: number }): Placement {
  const gap = p.gap ?? SNAP_USER_GAP_PX;
  const tooTall = p.height + SNAP_USER_GAP_PX > p.visible;
  const targetTop = tooTall ? p.visible - p.height : userPosition(p.anchor, p.height, gap);
  const scrollTarget = Math.round(Math.min(Math.max(0, p.top - targetTop), Math.max(0, p.maxScroll)));
  return { targetTop, scrollTarget, pin: tooTall ? null : Math.round(Math.max(scrollTarget, p.top - SNAP_MIN_TOP_PX)) };
}

/** The least height the turn keeps so that the message can stand at its target top. */
export const turnReserveMin = (visible: number, userTop: number, bottomPadding: number): number => Math.max(0, visible - userTop - bottomPadding);

/** What the snap needs of the message list. */
export interface SnapList {
  applyTurnReserve(gap?: number): void;
  setSnapScrolling(flag: boolean): void;
}

export interface SnapDeps {
  transcript(): HTMLElement | null | undefined;
  list(): SnapList | null | undefined;
  /** The `snap_user_to_top` switch, read at each use. */
  snapOn(): boolean;
  messages(): readonly { type?: string }[];
  bottomPadding?(): number;
  anchor?(): number;
}

export function createSnapController(deps: SnapDeps) {
  let reaim: ReturnType<typeof setInterval> | null = null;
  let end: ReturnType<typeof setTimeout> | null = null;
  let lastTarget: number | null = null;
  let measuredGap: number | null = null;

  const stopTimers = () => {
    if (reaim) clearInterval(reaim);
    if (end) clearTimeout(end);
    reaim = end = null;
  };

  function aim(t: HTMLElement, instant = false): void {
    const maxScroll = Math.max(0, t.scrollHeight - t.clientHeight);
    const users = t.querySelectorAll<HTMLElement>(".message-user");
    const user = users[users.length - 1];
    if (!user) {
      scrollTo(t, maxScroll, instant);
      return;
    }
    const box = t.getBoundingClientRect();
    const ub = user.getBoundingClientRect();
    const top = ub.top - box.top + t.scrollTop;
    const logos = t.querySelectorAll<HTMLElement>(".bot-avatar-bottom");
    const logo = logos[logos.length - 1];
    if (measuredGap === null && logo) {
      const lb = logo.getBoundingClientRect();
      if (lb.top >= ub.bottom) measuredGap = lb.bottom - ub.bottom;
    }
    const bottom = deps.bottomPadding?.() ?? 0;
    const anchor = Math.min(deps.anchor?.() ?? readLogoAnchor(), t.clientHeight - bottom);
    const p = placement({ top, height: ub.height, visible: t.clientHeight, maxScroll, anchor, gap: measuredGap ?? SNAP_USER_GAP_PX });
    deps.list()?.applyTurnReserve(p.targetTop);
    scrollTo(t, Math.min(p.scrollTarget, Math.max(0, t.scrollHeight - t.clientHeight)), instant);
  }

  function scrollTo(t: HTMLElement, target: number, instant = false): void {
    if (instant) {
      // A smooth scroll cut short by the growing answer would leave the message low: settle on the target.
      lastTarget = target;
      if (Math.abs(t.scrollTop - target) > 1) t.scrollTo({ top: target, behavior: "auto" });
      return;
    }
    if (lastTarget !== null && Math.abs(lastTarget - target) <= 1) return;
    lastTarget = target;
    t.scrollTo({ top: target, behavior: "smooth" });
  }

  return {
    scrollToBottom(): void {
      const t = deps.transcript();
      if (t) t.scrollTop = t.scrollHeight;
    },
    isSnapOn: () => deps.snapOn(),
    maybeScrollToBottom(): void {
      if (!deps.snapOn()) this.scrollToBottom();
    },
    scrollLastUserMessageToTop(): void {
      const t = deps.transcript();
      if (!t) return;
      measuredGap = null;
      lastTarget = null;
      stopTimers();
      aim(t);
      deps.list()?.setSnapScrolling(true);
      reaim = setInterval(() => aim(t), SNAP_REAIM_MS);
      end = setTimeout(() => {
        stopTimers();
        aim(t, true);
        deps.list()?.setSnapScrolling(false);
      }, SNAP_DURATION_MS);
    },
    isGrouped(index: number): boolean {
      const all = deps.messages();
      return index > 0 && all[index]?.type === all[index - 1]?.type;
    },
    dispose: stopTimers,
  };
}

export type SnapController = ReturnType<typeof createSnapController>;

/**
 * Keeps the chat container told how much of the transcript the composer covers while it floats
 * over it: `--chrome-overlay-reserve` (its height) and `--chrome-fold` (its row's chrome progress
 * times its stack's height). Answers the remover, which clears both.
 */
export function attachOverlayReserve(composer: HTMLElement, active: () => boolean): () => void {
  const container = composer.closest<HTMLElement>(".chat-view");
  const row = composer.closest<HTMLElement>(".composer-row") ?? composer.parentElement;
  if (!container) return () => {};
  const update = () => {
    const on = active();
    const height = composer.getBoundingClientRect().height;
    const progress = Number.parseFloat(row ? getComputedStyle(row).getPropertyValue("--chrome-progress") : "") || 0;
    container.style.setProperty("--chrome-overlay-reserve", on ? `${Math.round(height)}px` : "0px");
    container.style.setProperty("--chrome-fold", on ? `${Math.round(progress * height)}px` : "0px");
  };
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
  resize?.observe(composer);
  const styles = row && typeof MutationObserver === "function" ? new MutationObserver(update) : null;
  if (row) styles?.observe(row, { attributes: true, attributeFilter: ["style", "class"] });
  // An observer reports the composer's size once laid out, before that frame paints: reading it here
  // would force a layout of the whole page in the middle of the mount.
  if (!resize) update();
  return () => {
    resize?.disconnect();
    styles?.disconnect();
    container.style.removeProperty("--chrome-overlay-reserve");
    container.style.removeProperty("--chrome-fold");
  };
}
