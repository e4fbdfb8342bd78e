// The page's queue environment: local storage and the maker's API with the shared key.
import { chatApiBase, chatPorts } from "$features/chat";
import type { QueueEnv } from "./issueQueue";

export const issueQueueEnv: QueueEnv = {
  get storage() {
    return window.localStorage;
  },
  fetch: (url, init) => fetch(url, init),
  apiBase: () => chatApiBase,
  apiKey: () => chatPorts.getApiKey(),
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
};
