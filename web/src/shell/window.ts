// The calling window, through the shell's window service:
//   plugin:window|title        {label}                -> string
//   plugin:window|set_title    {label, value: string} -> null
//   plugin:window|show         {label}                -> null
//   plugin:window|hide         {label}                -> null
//   plugin:window|is_visible   {label}                -> boolean
//   plugin:window|set_focus    {label}                -> null
//   plugin:window|set_size     {label, width, height} -> null (the caller's own window)
//   plugin:window|close        {label}                -> null
//   plugin:webview|set_webview_zoom {label, value: number} -> null
import { invoke } from "./core";
import { currentIdentity } from "./transport";

export interface ShellWindow {
  readonly label: string;
  title(): Promise<string>;
  setTitle(value: string): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  isVisible(): Promise<boolean>;
  setFocus(): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  close(): Promise<void>;
  setZoom(value: number): Promise<void>;
}

export function currentLabel(): string {
  return currentIdentity()?.label ?? "main";
}

export function windowOf(label: string): ShellWindow {
  const call = <T>(cmd: string, extra: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${cmd}`, { label, ...extra });
  return {
    label,
    title: () => call<string>("title"),
    setTitle: async (value) => void (await call("set_title", { value })),
    show: async () => void (await call("show")),
    hide: async () => void (await call("hide")),
    isVisible: () => call<boolean>("is_visible"),
    setFocus: async () => void (await call("set_focus")),
    setSize: async (width, height) => void (await call("set_size", { width, height })),
    close: async () => void (await call("close")),
    setZoom: async (value) => void (await invoke("plugin:webview|set_webview_zoom", { label, value })),
  };
}

export function getCurrentWindow(): ShellWindow {
  return windowOf(currentLabel());
}
