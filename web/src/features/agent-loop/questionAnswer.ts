// What the agent reads back from an answered `ask_user`, in a live turn and for a question asked
// again after a reload: the answer, a note when the user skipped it, or the validated final
// checklist as the block the cleanup step checks.
const SKIPPED_QUESTION_TEXT = "[User skipped the question — proceed without an explicit answer, or ask differently.]";

const FINAL_CHECKLIST_ANSWER = "Valider et nettoyer";

const textOf = (v: unknown): string => (typeof v === "string" ? v : "");
// A gate's list field is one text or a list of texts; anything else the model sent counts as none.
const listOf = (v: unknown): string[] => (typeof v === "string" ? [v] : Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function finalChecklistText(answer: string, gate: Record<string, unknown>): string {
  const branch = textOf(gate.branch);
  const id8 = textOf(gate.id8);
  const lines = [
    "FINAL_CHECKLIST_VALIDATED",
    `user_choice=${answer}`,
    branch ? `branch=${branch}` : "",
    id8 ? `id8=${id8}` : "",
    "already_verified:",
    ...listOf(gate.fix_details).map((d) => `- ${d}`),
    "after_validation:",
    ...listOf(gate.next_steps).map((d) => `- ${d}`),
    branch && id8 ? `resume_command=bash scripts/ke-fix-push.sh ${branch} --finish ${id8} --confirm-final-checklist` : "",
    "MODEL_ACTION: Revalidate the persisted final-gate state and this checklist. Confirm each item before running cleanup; refuse/stop on any mismatch.",
  ];
  return lines.filter((l) => l !== "").join("\n");
}

/** The tool result of an `ask_user` call answered with `answer` (empty when skipped). */
export function gateAnswerText(input: Record<string, unknown>, answer: string): string {
  const a = answer.trim();
  const gate = input.gate;
  if (gate && typeof gate === "object" && !Array.isArray(gate) && (gate as { final_checklist?: unknown }).final_checklist === true && a === FINAL_CHECKLIST_ANSWER)
    return finalChecklistText(a, gate as Record<string, unknown>);
  return a || SKIPPED_QUESTION_TEXT;
}
