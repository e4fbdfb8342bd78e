// The records the variant comparison works on: one entry of a variant's conversation, a
// variant, and the aligned steps with their rows.

export type DiffRole = "system" | "tools" | "user" | "assistant" | "tool_use" | "tool_result";

export interface DiffEntry {
  role: DiffRole;
  /** A result carries the name of its call. */
  toolName?: string;
  /** Pretty JSON of the arguments for a call, the output for a result. */
  text: string;
  raw?: unknown;
  meta?: { durationMs?: number; costCents?: number; tokensIn?: number; tokensOut?: number };
  /** A call without result when the shot stopped. */
  pending?: boolean;
  unsent?: boolean;
  /** The step read from the repair state for a pending call. */
  anchor?: { step: string; at: string | null };
  /** Splits turn kinds. */
  mark?: string;
}

export interface DiffSource {
  label: string;
  model: string;
  source: "dump" | "request" | "store";
  detail: string;
  entries: DiffEntry[];
}

export type CellKind = "ref" | "same" | "changed" | "added" | "missing";

export interface DiffCell {
  entry: DiffEntry | null;
  kind: CellKind;
  refEntry?: DiffEntry;
}

export interface DiffRow {
  identical: boolean;
  cells: DiffCell[];
}

export interface StepSegment {
  /** "pre", "start", or the step, "#" and its occurrence. */
  key: string;
  step: string | null;
  at: Array<string | null>;
  reached: boolean[];
  refIndex: number;
  rows: DiffRow[];
}
