// The window's sub-agent records as the cards read them; the runtime installs its lookup at start.
import type { SubAgentView } from "./SubAgentCard.svelte";

let lookup: (agentId: string) => SubAgentView | null = () => null;
let opener: (tabId: string) => void = () => {};

export function setSubAgentLookup(find: (agentId: string) => SubAgentView | null, open: (tabId: string) => void): void {
  lookup = find;
  opener = open;
}

export const subAgentLookup = () => lookup;
export const subAgentOpener = () => opener;
