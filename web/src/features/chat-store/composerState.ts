// The composer's state the store holds for it: the messages queued behind a running turn, the
// question waiting for an answer and the dictation's sources bubble.
import type { PickRow } from "$features/dictation-door";
import type { ComposerImage } from "$features/send-flow";

export interface QueuedSend {
  id: string;
  text: string;
  images: ComposerImage[];
}

/** A question or gate waiting for the user's answer. */
export interface PendingUserChoice {
  callId?: string;
  question?: string;
  options?: unknown[];
  gate?: { final_checklist?: boolean; checkout?: boolean } | null;
  resolve?: (answer: { kind: "answered"; answer: string }) => void;
  /** The `ask_user` call the question card draws. */
  toolCall?: { id: string; name: string; input: Record<string, unknown> };
}

/** What the sources bubble shows; the composer draws it, the glue and the pipeline fill it. */
export interface DictationBubble {
  mode: "ephemeral" | "picking";
  rows: PickRow[];
  dictationId: string | null;
  recording: boolean;
  finalizing: boolean;
  sourcesTotalMs: number | null;
  /** The highlighted row, by id; null follows the default row. */
  activeId: string | null;
  /** What the dictation wrote into the field, once applied. */
  applied?: { start: number; text: string } | null;
}
