// Text to and from the desktop clipboard through the shell's clipboard service. The main window
// may only write; reading is granted to the dictation popup.
import { invoke } from "$lib/bridge";

export async function writeClipboardText(text: string, options: { label?: string } = {}): Promise<void> {
  const args: Record<string, unknown> = { text };
  if (options.label) args.label = options.label;
  await invoke("plugin:clipboard-manager|write_text", args);
}

export async function readClipboardText(): Promise<string> {
  const text = await invoke<string | null>("plugin:clipboard-manager|read_text", {});
  return text ?? "";
}
