import { describe, expect, it } from "vitest";
import { alignedRows, panelEntries } from "./panelSync";
import { diffEntryOf, panelStepAligner } from "./stepAligner";

const STEP = "python3 .kelvra/ke-fix-step.py start";
const started = (step: string) => `ok\n🔵 §${step} démarrée (10:00)\nfin`;

// Two panels of one repair shot as the transcript holds them: B takes an extra look before step 2.
const A = [
  { id: "a1", type: "user", content: "répare" },
  { id: "a2", type: "assistant", content: "Je lance l'étape 1." },
  { id: "a3", type: "tool", toolEvent: { name: "run_bash", input: { command: `${STEP} 1` }, result: started("1") } },
  { id: "a4", type: "tool", toolEvent: { name: "run_bash", input: { command: "make test" }, result: "2 échecs" } },
  { id: "a5", type: "tool", toolEvent: { name: "run_bash", input: { command: `${STEP} 2` }, result: started("2") } },
  { id: "a6", type: "assistant", content: "Corrigé." },
];
const B = [
  { id: "b1", type: "user", content: "répare" },
  { id: "b2", type: "assistant", content: "On y va." },
  { id: "b3", type: "tool", toolEvent: { name: "run_bash", input: { command: `${STEP} 1` }, result: started("1") } },
  { id: "b4", type: "tool", toolEvent: { name: "run_bash", input: { command: "make test" }, result: "1 échec" } },
  { id: "b5", type: "tool", toolEvent: { name: "run_bash", input: { command: "git diff" }, result: "diff" } },
  { id: "b6", type: "tool", toolEvent: { name: "run_bash", input: { command: `${STEP} 2` }, result: started("2") } },
  { id: "b7", type: "assistant", content: "Corrigé." },
];

describe("the panels' step aligner", () => {
  it("reads each kind of panel entry as the variant entry it stands for", () => {
    expect(panelEntries(A).map(diffEntryOf).slice(0, 4)).toEqual([
      { role: "user", text: "" },
      { role: "assistant", text: "" },
      { role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command: `${STEP} 1` }, null, 2) },
      { role: "tool_result", toolName: "run_bash", text: "🔵 §1 démarrée (10:00)" },
    ]);
    expect(diffEntryOf({ key: "gate:gate-start", messageId: "x" })).toEqual({ role: "assistant", text: "", mark: "gate:gate-start" });
    expect(diffEntryOf({ key: "card:ke_fix_gate:report", messageId: "x" })).toMatchObject({ role: "tool_use", toolName: "ke_fix_gate" });
  });

  it("gives rows of entry indexes per panel, each step starting on one row", () => {
    const entries = [panelEntries(A), panelEntries(B)];
    const rows = panelStepAligner(entries)!;
    expect(rows.every((r) => r.length === 2)).toBe(true);
    const ids = alignedRows(entries, rows);
    // The step markers' calls sit side by side, and B's extra call has no partner.
    expect(ids).toContainEqual(["a3", "b3"]);
    expect(ids).toContainEqual(["a5", "b6"]);
    expect(ids).toContainEqual(["a6", "b7"]);
    expect(rows).toContainEqual([null, entries[1]!.findIndex((e) => e.key === "call:run_bash:git diff")]);
    const at = (id: string) => ids.findIndex((r) => r.includes(id));
    expect(at("a3")).toBeLessThan(at("a5"));
  });
});
