// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { TranscriptMessage } from "$features/chat";
import { ANCHOR_HIT_CLASS, findStepAnchor, revealMessage } from "./planStepReveal";

let next = 0;
const tool = (name: string, input: Record<string, unknown>, result = ""): TranscriptMessage => ({
  id: ++next,
  type: "tool",
  content: "",
  receivedAt: 0,
  toolEvent: { id: `t${next}`, name, input, status: "success", result },
});
const phase = (value: string) => tool("session_state_update", { operation: "set_field", field: "phase", value });
const bash = (result: string) => tool("run_bash", { command: "python3 step.py" }, result);

describe("plan step anchors", () => {
  it.each([
    ["a phase set with §", [phase("§2.1")], "2.1", 0, "start"],
    ["a phase set without §", [phase("2.1")], "§2.1", 0, "start"],
    ["a shell run announcing the step", [bash("🔵  §2.1 démarrée")], "2.1", 0, "start"],
    ["the last start, from the end", [phase("2.1"), bash("x"), bash("🔵 §2.1")], "2.1", 2, "start"],
    ["a validation when no start is found", [bash("✅ §2.1 validée"), bash("autre")], "2.1", 0, "validation"],
    ["a start before a later validation", [phase("2.1"), bash("✅ §2.1")], "2.1", 0, "start"],
  ] as const)("finds %s", (_label, messages, step, index, kind) => {
    expect(findStepAnchor(messages, step)).toEqual({ messageId: messages[index]!.id, kind });
  });

  it.each([
    ["a longer step id", [bash("🔵 §2.10")], "2.1"],
    ["a sub-step", [bash("🔵 §2.1.3")], "2.1"],
    ["a suffixed step", [bash("🔵 §2.1bis")], "2.1"],
    ["another field", [tool("session_state_update", { operation: "set_field", field: "sujet", value: "2.1" })], "2.1"],
    ["an empty step", [phase("")], ""],
  ] as const)("ignores %s", (_label, messages, step) => {
    expect(findStepAnchor(messages, step)).toBeNull();
  });

  it("opens the folded block, replays the hit class on the row, and asks for the turn when not drawn", () => {
    document.body.innerHTML = `<div id="list"><div class="turn" data-turn-key="4"><div class="row"><details><div data-msg-id="7">x</div></details></div></div></div>`;
    const list = document.getElementById("list")!;
    expect(revealMessage(list, 7)).toBe(true);
    expect(list.querySelector("details")!.open).toBe(true);
    expect(list.querySelector(".row")!.classList.contains(ANCHOR_HIT_CLASS)).toBe(true);
    expect(revealMessage(list, 99, 4)).toBe(false);
  });
});
