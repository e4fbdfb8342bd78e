// The panels' message lists kept in step on the page: gaps written above aligned rows, and the
// driver panel's scrolling forwarded to the others once per animation frame.
import { alignGaps, alignedRows, followScroll, messagesSignature, panelEntries, stepAligner, type StepAligner } from "./panelSync";

export interface LinkOptions {
  scrollLink: boolean;
  alignSteps: boolean;
}

type Messages = Parameters<typeof panelEntries>[0];

interface Panel {
  tabId: string;
  list: HTMLElement;
}

const MAX_MOUNT_RETRIES = 30;
const DRIVER_EVENTS = ["wheel", "pointerdown", "keydown", "touchstart"] as const;

export class LinkedPanels {
  #panels: Panel[] = [];
  #driver: string | null = null;
  #lastPosition = new Map<string, number>();
  #anchors: Array<Array<number | null>> = [];
  #signature = "";
  #frame: number | null = null;
  #alignFrame: number | null = null;
  #retries = 0;
  #resize: ResizeObserver | null = null;
  #off: Array<() => void> = [];

  constructor(
    private readonly root: HTMLElement,
    private readonly panelIds: () => readonly string[],
    private readonly messagesOf: (tabId: string) => Messages,
    private readonly options: () => LinkOptions,
    private readonly aligner: () => StepAligner | null = stepAligner,
  ) {}

  get driver(): string | null {
    return this.#driver;
  }

  /** Re-reads the panels and re-aligns when their messages changed. */
  update(): void {
    const { scrollLink, alignSteps } = this.options();
    if (!scrollLink && !alignSteps) {
      this.destroy();
      return;
    }
    const ids = this.panelIds();
    const found = ids.map((tabId) => ({ tabId, list: this.root.querySelector<HTMLElement>(`.tab-mount[data-tab-id="${CSS.escape(tabId)}"] .message-list`) }));
    if (found.some((p) => !p.list)) {
      if (this.#retries++ < MAX_MOUNT_RETRIES) requestAnimationFrame(() => this.update());
      return;
    }
    this.#retries = 0;
    const panels = found as Panel[];
    if (panels.length !== this.#panels.length || panels.some((p, i) => p.list !== this.#panels[i]?.list)) this.#listen(panels);
    const signature = alignSteps ? ids.map((id) => messagesSignature(this.messagesOf(id))).join("#") : "";
    if (signature !== this.#signature || !alignSteps) {
      this.#signature = signature;
      this.#scheduleAlign();
    }
  }

  #listen(panels: Panel[]): void {
    this.#unlisten();
    this.#panels = panels;
    this.#resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => this.#scheduleAlign()) : null;
    for (const p of panels) {
      const drive = () => (this.#driver = p.tabId);
      for (const name of DRIVER_EVENTS) p.list.addEventListener(name, drive, { passive: true });
      const scroll = () => this.#onScroll(p);
      p.list.addEventListener("scroll", scroll, { passive: true });
      this.#off.push(() => {
        for (const name of DRIVER_EVENTS) p.list.removeEventListener(name, drive);
        p.list.removeEventListener("scroll", scroll);
      });
      this.#lastPosition.set(p.tabId, p.list.scrollTop);
      this.#resize?.observe(p.list);
      for (const child of Array.from(p.list.children)) this.#resize?.observe(child);
    }
  }

  #onScroll(panel: Panel): void {
    if (panel.tabId !== this.#driver || !this.options().scrollLink || this.#frame !== null) return;
    this.#frame = requestAnimationFrame(() => {
      this.#frame = null;
      this.#forward(panel);
    });
  }

  #forward(driver: Panel): void {
    const at = this.#panels.indexOf(driver);
    if (at < 0) return;
    const position = driver.list.scrollTop;
    const targets = followScroll(at, position, this.#lastPosition.get(driver.tabId) ?? position, this.#panels.map((p) => p.list.scrollTop), this.#anchors);
    this.#lastPosition.set(driver.tabId, position);
    targets.forEach((top, i) => {
      const p = this.#panels[i]!;
      if (top !== null) p.list.scrollTop = top;
      this.#lastPosition.set(p.tabId, p.list.scrollTop);
    });
  }

  #scheduleAlign(): void {
    if (this.#alignFrame !== null) return;
    this.#alignFrame = requestAnimationFrame(() => {
      this.#alignFrame = null;
      this.#align();
    });
  }

  #align(): void {
    const align = this.options().alignSteps ? this.aligner() : null;
    if (!align || this.#panels.length < 2) {
      clearGaps(this.#panels.map((p) => p.list));
      this.#anchors = [];
      return;
    }
    const entries = this.#panels.map((p) => panelEntries(this.messagesOf(p.tabId)));
    const rows = alignedRows(entries, align(entries) ?? []);
    const elements = rows.map((row) => row.map((id, p) => (id === null ? null : rowElement(this.#panels[p]!.list, id))));
    const tops = elements.map((row) => row.map((el, p) => (el ? naturalTop(this.#panels[p]!.list, el) : null)));
    const { gaps, anchors } = alignGaps(tops);
    const padded = new Set<HTMLElement>();
    elements.forEach((row, r) =>
      row.forEach((el, p) => {
        if (!el) return;
        setGap(el, gaps[r]![p] ?? 0);
        padded.add(el);
      }),
    );
    for (const p of this.#panels)
      for (const el of Array.from(p.list.querySelectorAll<HTMLElement>("[data-vs-gap]"))) if (!padded.has(el)) setGap(el, 0);
    this.#anchors = anchors;
  }

  #unlisten(): void {
    for (const off of this.#off) off();
    this.#off = [];
    this.#resize?.disconnect();
    this.#resize = null;
  }

  /** Every gap and listener removed. */
  destroy(): void {
    this.#unlisten();
    clearGaps(this.#panels.map((p) => p.list));
    this.#panels = [];
    this.#anchors = [];
    this.#signature = "";
    if (this.#frame !== null) cancelAnimationFrame(this.#frame);
    if (this.#alignFrame !== null) cancelAnimationFrame(this.#alignFrame);
    this.#frame = this.#alignFrame = null;
  }
}

/** The message row holding that id, or the tool row listing it. */
function rowElement(list: HTMLElement, messageId: string): HTMLElement | null {
  const el = list.querySelector<HTMLElement>(`[data-msg-id="${CSS.escape(messageId)}"]`);
  return el?.closest<HTMLElement>(".row, tr") ?? el;
}

const gapOf = (el: HTMLElement): number => Number(el.dataset.vsGap ?? 0) || 0;

/** The top in scroll coordinates without the gaps inserted above it. */
function naturalTop(list: HTMLElement, el: HTMLElement): number {
  const top = el.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
  let above = 0;
  for (const padded of Array.from(list.querySelectorAll<HTMLElement>("[data-vs-gap]")))
    if (padded !== el && padded.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING && !padded.contains(el)) above += gapOf(padded);
  return top - above;
}

function setGap(el: HTMLElement, gap: number): void {
  const rounded = Math.round(gap);
  if (gap < 0.5) {
    if (el.dataset.vsGap !== undefined) {
      el.style.paddingTop = "";
      delete el.dataset.vsGap;
    }
    return;
  }
  if (gapOf(el) === rounded) return;
  el.style.paddingTop = `${rounded}px`;
  el.dataset.vsGap = String(rounded);
}

function clearGaps(lists: readonly HTMLElement[]): void {
  for (const list of lists) for (const el of Array.from(list.querySelectorAll<HTMLElement>("[data-vs-gap]"))) setGap(el, 0);
}

/** The tuning keys of the two options; absent counts as on. */
export function linkOptions(cfg: Record<string, unknown>): LinkOptions {
  const on = (v: unknown) => v === undefined || Number(v) === 1;
  return { scrollLink: on(cfg.vs_scroll_link), alignSteps: on(cfg.vs_align_steps) };
}
