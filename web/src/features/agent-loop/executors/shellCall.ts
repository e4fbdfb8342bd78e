// A shell command as the shell tools send it: through the guard's rewrite and the reply time-out.
import { noteShellKind, rewriteShellCall, type ShellPayload } from "../shellGuard";
import { invokeWithReplyTimeout, reportRunError, type ShellCallContext } from "./shellRoad";

/** A shell command through the guard's rewrite and the reply time-out; failures are recorded. */
export async function invokeShellCommand<T>(name: string, payload: ShellPayload, ctx: ShellCallContext): Promise<T> {
  const sent = rewriteShellCall(name, payload, ctx.toolCallId);
  try {
    const answer = await invokeWithReplyTimeout<T>(name, sent, sent.args.timeout_ms);
    noteShellKind(name, answer);
    return answer;
  } catch (err) {
    reportRunError(err, ctx);
    throw err;
  }
}
