// The mock reply stream's light door: the developer aid and its demo text load at its first use.
import { lazyPart, loadPart } from "$lib/ui";
import { createErrorMessage, type TranscriptMessage } from "$features/chat";
import type { MockStreamDetail } from "./mockStream";

const mockStreamPart = lazyPart("Flux simulé", () => import("./mockStream"));

type Runner = ReturnType<typeof import("./mockStream").createMockStreamRunner>;

export function createLazyMockStreamRunner(store: { messages: TranscriptMessage[]; chatState: string }) {
  let runner: Runner | null = null;
  // A cancel while the chunk loads also drops the run it was loading for.
  let asked = 0;
  return {
    async run(detail: MockStreamDetail = {}): Promise<void> {
      const ask = ++asked;
      try {
        runner ??= (await loadPart(mockStreamPart)).createMockStreamRunner(store);
      } catch (err) {
        store.messages = [...store.messages, createErrorMessage(err instanceof Error ? err.message : String(err))];
        return;
      }
      if (ask === asked) runner.run(detail);
    },
    cancel(): void {
      asked++;
      runner?.cancel();
    },
  };
}
