// The end-of-session tools in the agent's dispatcher; their checks and cards load at the first call.
import { registerToolExecutor, type ExecutorArgs } from "$features/agent-loop";
import { lazyPart, loadPart } from "$lib/ui";

const checkoutTools = lazyPart("Outils de clôture", () => import("./checkout"));

export function installSessionCheckoutTools(): void {
  registerToolExecutor("session_checkout", async ({ input, projectPath, context }: ExecutorArgs) => (await loadPart(checkoutTools)).sessionCheckout(input, projectPath, context.convId));
  registerToolExecutor("checkout_report", async ({ input, projectPath, context }: ExecutorArgs) => (await loadPart(checkoutTools)).checkoutReport(input, projectPath, context.convId));
  registerToolExecutor("ke_fix_finalize", async ({ input, context }: ExecutorArgs) => (await loadPart(checkoutTools)).keFixFinalize(input, context.convId));
}
