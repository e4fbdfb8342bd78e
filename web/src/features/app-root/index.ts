import { mount } from "svelte";
import AppRoot from "./AppRoot.svelte";

/** Mounts the application root synchronously into the target. */
export function mountAppRoot(target: HTMLElement): void {
  mount(AppRoot, { target });
}
