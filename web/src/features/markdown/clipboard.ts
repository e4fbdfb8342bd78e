// Text to and from the desktop clipboard through the shell's clipboard service. The main window
// may only write; reading is granted to the dictation popup.
import { invoke } from "$lib/bridge";

export async function writeClipboardText(text: string, options: { label?: string } = {}): Promise<void> {
  const args: Record<string, unknown> = { text };
  if (options.label) args.label = options.label;
  await invoke("plugin:clipboard-manager|write_text", args);
}

/** Rendered HTML with its plain text, for pasting into rich editors; plain text through the shell where the page may not write HTML. */
export async function writeClipboardHtml(html: string, text: string): Promise<void> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clipboard?.write && typeof ClipboardItem !== "undefined") {
    try {
      const item = new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob([text], { type: "text/plain" }) });
      await clipboard.write([item]);
      return;
    } catch (err) {
      console.info("[clipboard] HTML refusé, texte seul:", err);
    }
  }
  await writeClipboardText(text);
}

export async function readClipboardText(): Promise<string> {
  const text = await invoke<string | null>("plugin:clipboard-manager|read_text", {});
  return text ?? "";
}
