// How a `session_state_update` call becomes a command: session operations go through whole,
// handover-plan operations become the plan's own records.

export type SessionToolCall =
  | { command: "session_state_update"; args: { convId: string | undefined; op: Record<string, unknown> } }
  | { command: "handover_plan_update"; args: { convId: string; op: Record<string, unknown> } }
  | { error: string };

export const OPERATION_REQUIRED =
  "operation requis (set_field|add_commit|add_todo|mark_todo_done|remove_todo|add_note|remove_note|handover_plan_*)";
export const CONV_ID_REQUIRED = "conv_id requis pour le document de passation";

export function sessionStateUpdateCall(input: Record<string, unknown>, convId: string | undefined): SessionToolCall {
  const operation = input.operation;
  if (typeof operation !== "string" || operation === "") return { error: OPERATION_REQUIRED };
  if (!operation.startsWith("handover_plan_")) return { command: "session_state_update", args: { convId, op: input } };
  if (!convId) return { error: CONV_ID_REQUIRED };
  let op: Record<string, unknown>;
  if (operation === "handover_plan_initialize")
    op = { operation: "initialize", context: input.context, completed: input.completed, remaining: input.remaining };
  else if (operation === "handover_plan_update_section")
    op = { operation: "update_section", section: input.section, value: input.value, expected_revision: input.expected_revision };
  else op = { operation: "validate", expected_revision: input.expected_revision };
  return { command: "handover_plan_update", args: { convId, op } };
}

/** The other session tools map one to one onto their commands. */
export const SESSION_TOOL_COMMANDS: Readonly<Record<string, string>> = {
  session_state_read: "session_state_read",
  session_state_clear: "session_state_clear",
  session_checkout: "session_checkout_finalize",
  bash_bg_status: "bash_bg_status",
  list_files: "list_files_glob",
  search_files: "search_files_grep",
  peek: "peek_project",
};
