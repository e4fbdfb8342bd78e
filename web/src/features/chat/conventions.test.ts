import { describe, expect, it } from "vitest";
import {
  attachAccounting,
  displayedContent,
  dropUnfinishedToolMessages,
  INTERRUPTED_TOOL_RESULT,
  languageNote,
  mergeSysPrefixes,
  normalizeMessageIds,
  payloadBreakdown,
  payloadBreakdownDiff,
  snapshotMessagesForSave,
  splitSystemPrompt,
  stripOrphanToolBlocks,
  withLanguageNote,
  dismissedFormResult,
  type UiMessage,
} from "./conventions";

describe("sys prefix", () => {
  it.each([
    ["<sys/>", `<sys>${languageNote}</sys>`],
    ["  <SYS  /> ", `<sys>${languageNote}</sys>`],
    ["<sys>a</sys>  ", `<sys>a\n${languageNote}</sys>  `],
    ["texte libre", "texte libre"],
  ])("withLanguageNote(%j)", (prefix, out) => {
    expect(withLanguageNote(prefix)).toBe(out);
    expect(withLanguageNote(out)).toBe(out);
  });

  it.each([
    ["<sys>a</sys>", "b", "<sys>a\nb</sys>"],
    ["<sys/>", "  ", "<sys/>"],
    ["<sys>", "<SYS> x </SYS>", "<sys>x</sys>"],
  ])("mergeSysPrefixes(%j, %j)", (a, b, out) => expect(mergeSysPrefixes(a, b)).toBe(out));
});

describe("system prompt split", () => {
  it("moves context file blocks into the user context", () => {
    const sys = 'Base\r\n<context_file path="a.md">A</context_file>\n\n\n\nSuite<context_file path="b.md">B</context_file>';
    expect(splitSystemPrompt(sys, undefined)).toEqual({
      system: "Base\n\nSuite",
      userContext: '<context_file path="a.md">A</context_file>\n\n<context_file path="b.md">B</context_file>',
    });
    expect(splitSystemPrompt(sys, "donné")).toEqual({ system: sys, userContext: "donné" });
  });
});

describe("message lists", () => {
  it("renumbers missing and duplicate ids", () => {
    const out = normalizeMessageIds([{ id: 1, type: "user" }, { id: 1, type: "user" }, { id: "x", type: "user" }, { id: 5, type: "user" }]);
    expect(out.map((m) => m.id)).toEqual([1, 6, 7, 5]);
    const same = [{ id: 1, type: "user" }];
    expect(normalizeMessageIds(same)).toBe(same);
  });

  it("shows an interrupted empty reply as its bracketed reason", () => {
    expect(displayedContent({ type: "assistant", content: "", interrupted: true, stopReason: "idle_timeout" })).toBe(
      "[Réponse coupée par l'app : flux muet 30 s]",
    );
    expect(displayedContent({ type: "assistant", content: "Début", interrupted: true })).toBe("Début\n\n[Réponse interrompue par l'utilisateur]");
  });

  it("marks a running call interrupted with its duration when a conversation loads", () => {
    const now = 100_000;
    const msgs: UiMessage[] = [
      { id: 1, type: "tool", toolEvent: { id: "b", name: "run_bash", status: "running", startedAt: now - 5000 } },
      { id: 2, type: "tool", toolEvent: { id: "q", name: "ask_user", status: "pending_approval", input: { question: "Lequel ?" } } },
      { id: 3, type: "tool", toolEvent: { id: "n", name: "read_file", status: "pending" } },
    ];
    const { kept, removedIds } = stripOrphanToolBlocks(msgs, now);
    expect(removedIds).toEqual(["b", "q", "n"]);
    expect(kept[0]!.toolEvent).toMatchObject({ status: "interrupted", durationMs: 5000, result: INTERRUPTED_TOOL_RESULT });
    expect(kept[1]!.toolEvent).toMatchObject({ status: "rejected", result: dismissedFormResult("Lequel ?") });
    expect(kept).toHaveLength(2);
    expect(stripOrphanToolBlocks(msgs.slice(1, 2), now, { keepPendingGates: true }).removedIds).toEqual([]);
  });

  it("saves a still-streaming last reply as interrupted by the application", () => {
    const out = snapshotMessagesForSave([
      { id: 1, type: "user", content: "q" },
      { id: 2, type: "tool", toolEvent: { status: "running" } },
      { id: 3, type: "system", content: "x", ephemeral: true },
      { id: 4, type: "assistant", content: "…", streaming: true },
    ]);
    expect(out).toEqual([
      { id: 1, type: "user", content: "q" },
      { id: 4, type: "assistant", content: "…", streaming: false, interrupted: true, stopReason: "internal_abort" },
    ]);
    expect(dropUnfinishedToolMessages([{ id: 1, type: "tool", toolEvent: { name: "ask_user", status: "pending_approval" } }])).toHaveLength(1);
  });
});

describe("payload breakdown", () => {
  it("splits a request by category and tool name", () => {
    const user = attachAccounting({ role: "user", content: "PREFIXquestion" }, { injectedText: "PREFIX", visibleText: "question" });
    const req = {
      system: 'base## Documentation du projetcat<context_file path="a.md">xx</context_file>',
      tools: [{ name: "t" }],
      messages: [
        user,
        { role: "assistant", content: [{ type: "text", text: "ok" }, { type: "tool_use", id: "u1", name: "read_file", input: {} }] },
        { role: "user", content: [{ type: "tool_result", tool_use_id: "u1", content: "12345" }, { type: "tool_result", tool_use_id: "zz", content: "1" }] },
      ],
    };
    const b = payloadBreakdown(req);
    expect(b.chars).toMatchObject({ injected: 6, user: 8, toolResults: 6, assistant: JSON.stringify({ type: "text", text: "ok" }).length });
    expect(b.toolResultCharsByName).toEqual({ read_file: 5, inconnu: 1 });
    expect(b.systemSplit).toEqual({ baseChars: 4, catalogChars: "## Documentation du projetcat".length, contextFiles: { "a.md": '<context_file path="a.md">xx</context_file>'.length } });
    expect(b.totalChars).toBe(JSON.stringify(req).length);
    const diff = payloadBreakdownDiff(b, { ...b, chars: { ...b.chars, toolResults: 0 }, totalChars: b.totalChars - 6 })!;
    expect(diff.categories).toEqual([{ key: "toolResults", chars: 6, tokens: 2 }]);
    expect(payloadBreakdownDiff(b, null)).toBeNull();
  });
});
