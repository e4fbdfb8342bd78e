// What is decided before any gate code loads: a question without a gate is checked for its options
// and asked at once, and the app's own final gate is known by its id.

/** An `ask_user` call as the question card receives it. */
export interface GateCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export const OPTIONS_REQUIRED_TEXT =
  "ask_user.options manquant — obligatoire pour une question libre (2 à 9 choix, chacun avec un `label`). Avec un `gate`, ne l'envoie pas : les boutons d'une gate sont imposés.";

/** The app's own final gate, known by its call id. */
export const isFinalGate = (call: { id?: unknown }): boolean => typeof call.id === "string" && call.id.startsWith("kefix-final-gate-");

// The usable options of a free question: texts, or objects with a `label`.
const validOptions = (options: unknown): number =>
  Array.isArray(options)
    ? options.filter((o) => (typeof o === "string" && o.trim()) || (o && typeof o === "object" && typeof (o as { label?: unknown }).label === "string")).length
    : 0;

/** A question without a gate, checked for its options and asked; null for one that carries a gate. */
export function askFreeQuestion(call: GateCall, ask: (call: GateCall) => Promise<{ answer: string }>): Promise<{ answer?: string; invalid_call?: string }> | null {
  const raw = call.input.gate;
  if ((raw !== null && typeof raw === "object" && !Array.isArray(raw)) || isFinalGate(call)) return null;
  const blocking = call.input.stop_question === true || call.input.keFixStopQuestion === true;
  if (!blocking && validOptions(call.input.options) < 2) return Promise.resolve({ invalid_call: OPTIONS_REQUIRED_TEXT });
  const { gate_html: _agentHtml, ...input } = call.input;
  return ask({ ...call, input });
}
