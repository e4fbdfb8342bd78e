// The lifecycle controller of each tab's store, for code that acts on a tab without its view
// (the slash commands, the composer's events).

/** What that code asks of a tab's lifecycle; the lifecycle registers itself as one. */
export interface TabLifecycle {
  newConversation(): void;
  loadConversationFromHistory(convId: string): Promise<void>;
}

const controllers = new WeakMap<object, TabLifecycle>();

export const registerLifecycle = (store: object, lifecycle: TabLifecycle): void => void controllers.set(store, lifecycle);
export const lifecycleOf = (store: object): TabLifecycle | null => controllers.get(store) ?? null;
