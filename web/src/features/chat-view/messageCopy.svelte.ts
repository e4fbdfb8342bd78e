// A reply's copy button and thumbs: the copy writes what the message shows (as HTML and as its
// Markdown text), and the button says for a moment whether it worked.
import type { TranscriptMessage } from "$features/chat";

export const COPY_FEEDBACK_MS = 1200;

type CopyResult = "done" | "failed";

export interface CopyPorts {
  /** The message as drawn in the list, when it is. */
  shown(id: number): unknown | null;
  /** The settled rendering of a message not drawn (a virtualised turn). */
  render(content: unknown): Promise<unknown>;
  write(shown: unknown, text: string): Promise<unknown>;
  text(content: unknown): string;
}

export class MessageCopy {
  results = $state(new Map<number, CopyResult>());
  thumbs = $state(new Map<number, "up" | "down">());
  #timers = new Map<number, ReturnType<typeof setTimeout>>();
  #ports: CopyPorts;

  constructor(ports: CopyPorts) {
    this.#ports = ports;
  }

  async copy(m: Pick<TranscriptMessage, "id" | "content">): Promise<void> {
    const p = this.#ports;
    let result: CopyResult = "done";
    try {
      // What the message shows is what is copied: it is never formatted again on the page's thread.
      const shown = p.shown(m.id) ?? (await p.render(m.content));
      await p.write(shown, p.text(m.content));
    } catch (err) {
      console.warn("[chat] copie du message échouée:", err);
      result = "failed";
    }
    this.results = new Map(this.results).set(m.id, result);
    clearTimeout(this.#timers.get(m.id));
    this.#timers.set(
      m.id,
      setTimeout(() => {
        const next = new Map(this.results);
        next.delete(m.id);
        this.results = next;
      }, COPY_FEEDBACK_MS),
    );
  }

  text(id: number): string {
    const r = this.results.get(id);
    return r === "done" ? "Copié" : r === "failed" ? "Échec" : "Copier";
  }

  label(id: number): string {
    const r = this.results.get(id);
    return r === "done" ? "Message copié" : r === "failed" ? "Échec de la copie" : "Copier le message";
  }

  /** A second press on the same thumb takes it back. */
  toggleThumb(id: number, value: "up" | "down"): void {
    const next = new Map(this.thumbs);
    if (next.get(id) === value) next.delete(id);
    else next.set(id, value);
    this.thumbs = next;
  }

  dispose(): void {
    for (const t of this.#timers.values()) clearTimeout(t);
  }
}
