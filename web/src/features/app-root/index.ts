import { mount, unmount } from "svelte";
import AppRoot from "./AppRoot.svelte";

/**
 * Mounts the application root synchronously into the target, in place of the static first frame
 * of index.html; returns its unmount.
 */
export function mountAppRoot(target: HTMLElement): () => void {
  target.replaceChildren();
  const app = mount(AppRoot, { target });
  return () => void unmount(app);
}
