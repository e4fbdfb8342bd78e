// Opens a numeric tuning entry's slider beside what was Shift+clicked; the entry's logic stays in
// numericSetting.ts, which the slider reads.
let open: { close: () => void } | null = null;

/** One setting at a time, on the page's body: what opens it may sit inside a button. */
export async function openNumericSetting(key: string, anchor: DOMRect): Promise<void> {
  open?.close();
  const [{ mount, unmount }, view] = await Promise.all([import("svelte"), import("./NumericSetting.svelte")]);
  const host = document.createElement("div");
  document.body.append(host);
  const handle = {
    close: () => {
      if (open === handle) open = null;
      void unmount(app);
      host.remove();
    },
  };
  const app = mount(view.default, { target: host, props: { settingKey: key, anchor, onClose: () => handle.close() } });
  open = handle;
}

/** A Shift+click opens the entry's setting and goes no further (a header around would fold). */
export function shiftClickOpensSetting(key: string, event: MouseEvent): boolean {
  if (!event.shiftKey) return false;
  event.preventDefault();
  event.stopPropagation();
  void openNumericSetting(key, (event.currentTarget as HTMLElement).getBoundingClientRect());
  return true;
}
