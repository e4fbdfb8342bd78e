// Aligning two long variants: 20,000 entries each, steps every 500 entries, a few divergent calls.
import { bench, describe } from "vitest";
import { alignedSegments, type DiffEntry } from "./index";

function variant(seed: number): DiffEntry[] {
  const out: DiffEntry[] = [{ role: "user", text: "répare" }];
  for (let i = 0; out.length < 20_000; i++) {
    if (i % 125 === 0) {
      const step = `${Math.floor(i / 125) + 1}`;
      out.push({ role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command: `python3 ke-fix-step.py start ${step}` }, null, 2) });
      out.push({ role: "tool_result", toolName: "run_bash", text: `🔵 §${step} démarrée (10:00)` });
    }
    out.push({ role: "assistant", text: `tour ${i}` });
    const command = (i * 7 + seed) % 13 === 0 ? `git diff ${seed}` : `make test ${i % 5}`;
    out.push({ role: "tool_use", toolName: "run_bash", text: JSON.stringify({ command }, null, 2) });
    out.push({ role: "tool_result", toolName: "run_bash", text: `sortie ${i}` });
  }
  return out;
}

const a = variant(1);
const b = variant(2);
const noSteps = (v: DiffEntry[]) => v.filter((e) => !e.text.includes("démarrée") && !e.text.includes("ke-fix-step"));

describe("variant step alignment", () => {
  bench("two 20,000-entry variants with steps", () => void alignedSegments([{ entries: a }, { entries: b }]), { iterations: 3 });
  bench("two 20,000-entry variants without steps", () => void alignedSegments([{ entries: noSteps(a) }, { entries: noSteps(b) }]), { iterations: 3 });
});
