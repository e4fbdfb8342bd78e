// The side panel's table of panels and its state: which panel shows, whether it is open, and
// its width. Only the width outlives a run.
import { settings } from "$lib/settings";

export interface PanelRow {
  id: string;
  title: string;
}

/** Panel order: the journeys first, then the session and repair views. */
export const PANELS: readonly PanelRow[] = Object.freeze([
  { id: "onboarding", title: "Bienvenue" },
  { id: "documents", title: "Documents" },
  { id: "devis", title: "Devis" },
  { id: "coefs", title: "Tarifs" },
  { id: "session-state", title: "Session" },
  { id: "plan", title: "Plan" },
  { id: "audio-timeline", title: "Dictées" },
  { id: "chronos", title: "Chronos" },
]);

export const DEFAULT_PANEL = "onboarding";
export const SIDECAR_WIDTH_KEY = "zvd_sidecar_w";
export const SIDECAR_DEFAULT_WIDTH = 420;
export const SIDECAR_MAX_WIDTH = 900;
/** A release at this width or less closes the panel. */
export const SIDECAR_CLOSE_WIDTH = 80;

export const minWidthOf = (panelId: string): number => (panelId === "onboarding" ? 320 : 60);

export const availablePanelIds = (): string[] => PANELS.map((p) => p.id);

export const normalizePanelId = (id: string | null | undefined): string =>
  id && availablePanelIds().includes(id) ? id : DEFAULT_PANEL;

/** The neighbouring panel in table order, staying at the ends; an unknown id goes to the first. */
export function neighbourPanel(current: string, direction: "next" | "prev"): string {
  const ids = availablePanelIds();
  const at = ids.indexOf(current);
  if (at < 0) return ids[0]!;
  return ids[Math.max(0, Math.min(ids.length - 1, at + (direction === "next" ? 1 : -1)))]!;
}

/** What the panels read of the active conversation. */
export interface PanelStore {
  convId: string;
  projectPath: string;
  sessionState: Record<string, any> | null;
  messages: { id: number; type: string; [k: string]: unknown }[];
}

export function storedSidecarWidth(): number {
  const raw = Number(settings.getItem(SIDECAR_WIDTH_KEY));
  return Number.isFinite(raw) && raw > 0 ? Math.min(SIDECAR_MAX_WIDTH, raw) : SIDECAR_DEFAULT_WIDTH;
}

export type ReleaseOutcome = { closed: true } | { closed: false; width: number };

/** A drag ends: at 80 px or less the panel closes and the stored width is forgotten. */
export function releaseWidth(panelId: string, width: number): ReleaseOutcome {
  const clamped = Math.min(SIDECAR_MAX_WIDTH, Math.max(minWidthOf(panelId), Math.round(width)));
  if (clamped <= SIDECAR_CLOSE_WIDTH) {
    settings.removeItem(SIDECAR_WIDTH_KEY);
    return { closed: true };
  }
  settings.setItem(SIDECAR_WIDTH_KEY, String(clamped));
  return { closed: false, width: clamped };
}

export class SidePanelState {
  open = $state(false);
  userClosed = $state(false);
  panelId = $state(DEFAULT_PANEL);

  openPanel(id?: string | null): void {
    this.panelId = normalizePanelId(id ?? this.panelId);
    this.userClosed = false;
    this.open = true;
  }

  close(): void {
    this.open = false;
    this.userClosed = true;
  }

  toggle(): void {
    if (this.open) this.close();
    else this.openPanel();
  }

  cycle(direction: "next" | "prev"): void {
    if (this.open) this.panelId = neighbourPanel(this.panelId, direction);
  }
}

/** The window's one side panel. */
export const sidePanel = new SidePanelState();
