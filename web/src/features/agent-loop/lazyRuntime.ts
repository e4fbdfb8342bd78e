// The agent's runtime behind light doors: the loop, the tool catalogue, the runners and the data
// queries load when a turn first needs them, so the page's start does not carry them.
import { lazyPart, loadPart } from "$lib/ui";
import { agentTools } from "$features/agent";
import { stopGuards } from "$features/agent-guards";
import type { RunnerContext } from "./runners";
import type { TurnFinishContext } from "./turnFinish";

/** The loop and the runners, with the tool catalogue they offer; a send whose chunk cannot be
 *  loaded fails with its clear error. */
export const agentRuntime = lazyPart("Agent", async () => (await Promise.all([import("./runners"), agentTools.load(), stopGuards.load()]))[0]);

const queryDataPart = lazyPart("Requêtes de données", () => import("./executors/queryData"));

type Runners = ReturnType<typeof import("./runners").createChatRunners>;

/** The runners of one chat view; what ends its turns is made with them, from `finish`. */
export function lazyChatRunners(ctx: RunnerContext, finish: TurnFinishContext): Runners {
  let made: Runners | null = null;
  const runners = async (controller: AbortController): Promise<Runners> => {
    try {
      const runtime = await loadPart(agentRuntime);
      return (made ??= runtime.createChatRunners(ctx, runtime.createTurnFinish(finish)));
    } catch (err) {
      // No runner took the turn: it ends here as an unsent one, and the send shows the error.
      const store = ctx.chatStore;
      if (store.abortController === controller) {
        const last = store.messages.at(-1);
        if (last?.type === "assistant" && last.streaming && !last.content) store.messages = store.messages.slice(0, -1);
        store.abortController = null;
        store.chatState = "idle";
      }
      throw err;
    }
  };
  return {
    runSimpleChat: async (controller, ...rest) => (await runners(controller)).runSimpleChat(controller, ...rest),
    runAgenticChat: async (controller, ...rest) => (await runners(controller)).runAgenticChat(controller, ...rest),
  };
}

/** The saved databases' section of the first turn's context. */
export const savedDatabasesSection = async (): Promise<string> => (await loadPart(queryDataPart)).savedDatabasesSection();
