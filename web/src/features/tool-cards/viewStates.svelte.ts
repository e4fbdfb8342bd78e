// The expansion state of the tool cards, one per conversation, kept in memory for the page's life.
import { SvelteMap } from "svelte/reactivity";
import { collapseAll, expandAll, type ToolViewState } from "./toolView";

class ReactiveToolViewState implements ToolViewState {
  level = $state(0);
  expandTick = $state(0);
  collapseTick = $state(0);
  groupOpen = new SvelteMap<string, boolean>();
  bodyOpen = new SvelteMap<string, boolean>();
}

const states = new Map<string, ReactiveToolViewState>();

/** The conversation's state, created on first use. */
export function toolViewState(convId: string): ToolViewState {
  let s = states.get(convId);
  if (!s) {
    s = new ReactiveToolViewState();
    states.set(convId, s);
  }
  return s;
}

export const expandAllTools = (convId: string): void => expandAll(toolViewState(convId));
export const collapseAllTools = (convId: string): void => collapseAll(toolViewState(convId));
