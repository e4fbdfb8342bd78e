import { keybindings } from "./keybindings.ts";

// The zoom rows speak of the interface rather than of the web view.
const ROW_LABELS: Record<string, string> = {
  zoomIn: "Agrandir l’interface",
  zoomOut: "Réduire l’interface",
  zoomReset: "Réinitialiser le zoom",
};

export function editorRowLabel(actionId: string): string {
  return ROW_LABELS[actionId] ?? keybindings.defs[actionId]?.action ?? actionId;
}
