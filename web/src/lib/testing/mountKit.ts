// Test kit: components mounted into the document and all unmounted at once, and a settle that
// lets their effects, promises and timers of zero run.
import { flushSync, mount, tick, unmount } from "svelte";

export function mountKit() {
  const apps: Record<string, unknown>[] = [];
  return {
    show(component: any, props: Record<string, unknown>, context?: Map<unknown, unknown>): HTMLElement {
      const target = document.createElement("div");
      document.body.appendChild(target);
      apps.push(mount(component, { target, props, context }));
      flushSync();
      return target;
    },
    unmountAll(): void {
      for (const app of apps.splice(0)) unmount(app);
    },
  };
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await tick();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
}
