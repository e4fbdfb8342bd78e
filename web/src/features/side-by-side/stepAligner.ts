// The panels' step alignment through the variant comparison: each panel's entries read as the
// variant entries they stand for, the steps aligned, and the rows handed back as entry indexes.
import { alignedSegments, type DiffEntry } from "$features/variant-diff";
import type { AlignEntry, StepAligner } from "./panelSync";

const pretty = (value: object) => JSON.stringify(value, null, 2);

/** "call:<tool>:<command>", "card:<tool>:<mode>", "result:<tool>:<markers>", "gate:<class>", "assistant", "user", "system". */
export function diffEntryOf(entry: AlignEntry): DiffEntry {
  const cut = entry.key.indexOf(":");
  const kind = cut < 0 ? entry.key : entry.key.slice(0, cut);
  const rest = cut < 0 ? "" : entry.key.slice(cut + 1);
  const nameEnd = rest.indexOf(":");
  const toolName = nameEnd < 0 ? rest : rest.slice(0, nameEnd);
  const detail = nameEnd < 0 ? "" : rest.slice(nameEnd + 1);
  switch (kind) {
    case "call":
      return { role: "tool_use", toolName, text: pretty({ command: detail }) };
    case "card":
      return { role: "tool_use", toolName, text: pretty({ mode: detail }) };
    case "result":
      return { role: "tool_result", toolName, text: detail };
    case "gate":
      return { role: "assistant", text: "", mark: `gate:${rest}` };
    case "user":
      return { role: "user", text: "" };
    // The chat's own notices are turns of their own, not a system prompt.
    case "system":
      return { role: "assistant", text: "", mark: "notice" };
    default:
      return { role: "assistant", text: "" };
  }
}

export const panelStepAligner: StepAligner = (panels) => {
  const index = new Map<DiffEntry, number>();
  const sources = panels.map((list) => ({
    entries: list.map((e, i) => {
      const d = diffEntryOf(e);
      index.set(d, i);
      return d;
    }),
  }));
  return alignedSegments(sources).flatMap((segment) => segment.rows.map((row) => row.cells.map((cell) => (cell.entry ? (index.get(cell.entry) ?? null) : null))));
};
