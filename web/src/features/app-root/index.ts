import { mount, unmount } from "svelte";
import AppRoot from "./AppRoot.svelte";

/** Mounts the application root synchronously into the target; returns its unmount. */
export function mountAppRoot(target: HTMLElement): () => void {
  const app = mount(AppRoot, { target });
  return () => void unmount(app);
}
