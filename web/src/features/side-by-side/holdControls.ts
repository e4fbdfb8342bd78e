// The hold button of the panels' statusline and the key of their usage rails.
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
