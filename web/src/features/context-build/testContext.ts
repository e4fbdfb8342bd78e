// Test kit of this feature: a send context over a plain store.
import { createUserMessage } from "$features/chat";
import { emptyTurnNotes, type ContextStore, type TurnSendContext } from "./types";

export function makeStore(over: Partial<ContextStore> = {}): ContextStore {
  return {
    convId: "conv-1",
    executionMode: "agent",
    messages: [],
    systemPrompt: "",
    userContext: "",
    injectedDocs: [],
    sessionState: null,
    runBashCwd: null,
    selectedModel: "claude-sonnet-4-6",
    availableModels: [{ id: "claude-sonnet-4-6", display_name: "Sonnet 4.6" }],
    codexEnabled: false,
    memoryTurnActive: false,
    abortController: null,
    chatState: "streaming",
    ...over,
  };
}

export function makeContext(over: Partial<TurnSendContext> = {}, store: Partial<ContextStore> = {}): TurnSendContext {
  const projectPath = over.projectPath ?? "/home/u/p";
  return {
    store: makeStore(store),
    projectPath,
    docFolder: projectPath ? `${projectPath}/doc` : "",
    ...emptyTurnNotes(),
    ...over,
  };
}

export const userMessage = (text: string) => createUserMessage(text);
