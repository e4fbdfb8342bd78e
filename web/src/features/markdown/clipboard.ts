// Text to and from the desktop clipboard through the shell's clipboard service. The main window
// may only write; reading is granted to the dictation popup.
import { invoke } from "$lib/bridge";
import { showAllSlices } from "./plain";

export async function writeClipboardText(text: string, options: { label?: string } = {}): Promise<void> {
  const args: Record<string, unknown> = { text };
  if (options.label) args.label = options.label;
  await invoke("plugin:clipboard-manager|write_text", args);
}

const COPY_CHROME = [".assistant-copy-btn", ".code-copy-btn", ".code-lang-label", ".message-meta-footer", ".web-search-block", ".message-interrupted", ".bot-avatar-bottom", ".char-fade"].join(",");

/** An element's HTML as it is pasted: the whole of a text shown in slices, without its buttons, labels and fades, nor any data- attribute. */
export function elementCopyHtml(element: Element): string {
  const clone = element.cloneNode(true) as Element;
  showAllSlices(clone);
  for (const el of clone.querySelectorAll(COPY_CHROME)) el.remove();
  for (const el of [clone, ...clone.querySelectorAll("*")])
    for (const name of el.getAttributeNames()) if (name.startsWith("data-")) el.removeAttribute(name);
  return clone.innerHTML.trim();
}

/**
 * Rendered HTML with its plain text, for pasting into rich editors ("rich"); the plain text alone
 * through the shell where the page may not write rich items ("plain").
 */
export async function writeClipboardHtml(html: string, text: string): Promise<"rich" | "plain"> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clipboard?.write && typeof ClipboardItem !== "undefined") {
    try {
      const item = new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob([text], { type: "text/plain" }) });
      await clipboard.write([item]);
      return "rich";
    } catch (err) {
      console.info("[clipboard] HTML refusé, texte seul:", err);
    }
  }
  try {
    await writeClipboardText(text);
  } catch (err) {
    console.info("[clipboard] service indisponible:", err);
    throw new Error("clipboard unavailable");
  }
  return "plain";
}

export async function readClipboardText(): Promise<string> {
  const text = await invoke<string | null>("plugin:clipboard-manager|read_text", {});
  return text ?? "";
}
