// A runner store for tests: one user message, a turn streaming, nothing spent.
import type { RunnerStore } from "../runnerStore";

export function runnerStore<T extends object = object>(over: Partial<RunnerStore> & T = {} as T): RunnerStore & T {
  return {
    convId: "conv-r",
    selectedModel: "claude-sonnet-4-6",
    availableModels: [{ id: "claude-sonnet-4-6", max_output_tokens: 4096 }],
    codexEnabled: false,
    messageIndex: 1,
    messages: [{ id: 1, type: "user", content: "salut", receivedAt: 0 }],
    chatState: "streaming",
    abortController: null,
    stopNudgeCount: 0,
    lastSterileText: null,
    loopBudgetSpent: 0,
    trustMode: false,
    ...over,
  };
}
