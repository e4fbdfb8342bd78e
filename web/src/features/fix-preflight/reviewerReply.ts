// The agent answers a reviewer through the repository's review script, as one run_bash call.
import { executeTool, failure, type ExecutorArgs, type ToolOutcome } from "$features/agent-loop";

export const REVIEWER_ROLES = ["fond", "regressions", "securite", "regles", "generaliste", "gate", "ui"] as const;

function base64Utf8(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** The run_bash call of a reply, or the refusal text. */
export function reviewerReplyCall(input: Record<string, unknown>): { command: string; role: string } | { error: string } {
  const role = typeof input.role === "string" ? input.role.trim() : "";
  if (!(REVIEWER_ROLES as readonly string[]).includes(role)) return { error: `\`role\` : ${REVIEWER_ROLES.join(", ")}` };
  const message = typeof input.message === "string" ? input.message.trim() : "";
  if (!message) return { error: "`message` vide : rien à répondre au relecteur" };
  // The message travels as Base64, so nothing the model wrote reaches the shell as text.
  const command =
    `python3 scripts/ke-fix-review.py reply --role ${role} --message b64:${base64Utf8(message)}` +
    " && python3 scripts/ke-fix-review.py advance --suivre --repo .";
  return { command, role };
}

export async function reviewerReplyTool({ call, input, context }: ExecutorArgs): Promise<ToolOutcome> {
  const built = reviewerReplyCall(input);
  if ("error" in built) return failure(built.error);
  return executeTool(
    { id: call.id, name: "run_bash", input: { command: built.command, wake_on_done: true, wake_reason: `réponse du relecteur ${built.role}` } },
    context,
  );
}
