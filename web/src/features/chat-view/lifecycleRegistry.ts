// The lifecycle controller of each tab's store, for code that acts on a tab without its view
// (the slash commands, the composer's events).
import type { ConversationLifecycle } from "./lifecycle";

const controllers = new WeakMap<object, ConversationLifecycle>();

export const registerLifecycle = (store: object, lifecycle: ConversationLifecycle): void => void controllers.set(store, lifecycle);
export const lifecycleOf = (store: object): ConversationLifecycle | null => controllers.get(store) ?? null;
