// Texts and stored values of the panels' controls: the hold button, the resume button, the width handle.
import type { RoundHoldMode } from "$features/agent-loop";

export const VS_RAILS_KEY = "zentrova.vsRailsVisible";

/** "⏸" while off; otherwise how many panels are held, and what a click does. */
export function holdButton(mode: RoundHoldMode, held: number, panels: number): { text: string; title: string } {
  if (mode === "off") return { text: "⏸", title: "Pause : chaque panneau s’arrête à sa prochaine réponse, sans interrompre" };
  const title =
    mode === "step"
      ? `Pas à pas : ${held}/${panels} arrêté(s) — ⏭ pas suivant, ▶ relance tout`
      : `Pause : ${held}/${panels} arrêté(s) à leur prochaine réponse — ▶ relance tout`;
  return { text: `▶ ${held}/${panels}`, title };
}

export const resumeLabel = (panels: number, held: number): string =>
  `⇄ revenir au VS · ${panels} panneaux${held > 0 ? ` · ⏸ ${held} en attente` : ""}`;

/** The width handle's label: automatic, or the common width. */
export const widthHandleLabel = (width: number | null): string =>
  `Redimensionner tous les panneaux VS — ${width === null ? "largeur automatique" : `largeur commune ${width} pixels`}`;

/** The width stored for the tuning key: 0 for automatic, else steps of 10 up to 720. */
export const storedPanelWidth = (width: number | null): number => (width === null ? 0 : Math.min(720, Math.round(width / 10) * 10));
