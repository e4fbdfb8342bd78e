import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { abortWithReason, type ChatSendInput, type ToolCall } from "$features/chat";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { runAgenticLoop, INTERRUPTED_RESULT, REPEATED_TOOL_TEXT, type AgenticLoopOptions } from "./loop";
import type { ToolOutcome } from "./types";

interface Round {
  text?: string;
  calls?: ToolCall[];
  error?: Error;
}

/** A scripted model: each request answers the next round; every request body is kept. */
function scriptedModel(rounds: Round[] | ((i: number) => Round)) {
  const requests: ChatSendInput[] = [];
  const send = async (input: ChatSendInput) => {
    const i = requests.length;
    requests.push({ ...input, messages: structuredClone(input.messages) });
    const round = typeof rounds === "function" ? rounds(i) : (rounds[i] ?? { text: "fin" });
    if (round.error) input.onError(round.error);
    else {
      if (round.text) input.onTextDelta(round.text);
      for (const c of round.calls ?? []) input.onToolUse?.(c);
    }
    input.onDone();
  };
  return { send, requests };
}

const bash = (id: string, command = "echo hi"): ToolCall => ({ id, name: "run_bash", input: { command } });

function options(send: AgenticLoopOptions["send"], over: Partial<AgenticLoopOptions> = {}) {
  const log = { finish: [] as Array<[string, string | undefined]>, done: 0, errors: [] as Error[], texts: [] as string[], nudges: [] as number[], exhausted: [] as number[] };
  const o: AgenticLoopOptions = {
    apiKey: "k",
    model: "m",
    availableModels: [],
    codexEnabled: false,
    convId: "conv-1",
    baseMessages: [{ role: "user", content: "salut" }],
    tools: [{ name: "run_bash" }],
    projectPath: "/p",
    abortController: new AbortController(),
    requestApproval: async () => "allow_once",
    wakeAuthorizesStop: () => false,
    send,
    runTool: async (call) => ({ output: `ok ${call.id}`, isError: false }),
    onFinish: (r, k) => log.finish.push([r, k]),
    onDone: () => (log.done += 1),
    onError: (e) => log.errors.push(e),
    onAssistantText: (t) => log.texts.push(t),
    onStopNudge: (n) => log.nudges.push(n),
    onStopNudgeExhausted: (n) => log.exhausted.push(n),
    ...over,
  };
  return { o, log };
}

let shell: FakeShell;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = installFakeShell({ append_park_event: () => null });
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  vi.useRealTimers();
});

describe("when the model stops without a tool", () => {
  it("ends at once when a self-wake authorises the stop, without asking for a reminder", async () => {
    const model = scriptedModel([{ text: "j'attends le réveil" }]);
    const buildStopReminder = vi.fn(() => "rappel");
    const { o, log } = options(model.send, { wakeAuthorizesStop: () => true, buildStopReminder });
    await runAgenticLoop(o);
    expect(buildStopReminder).not.toHaveBeenCalled();
    expect(log.finish).toEqual([["completed", undefined]]);
    expect(log.done).toBe(1);
  });

  it("records the suppression reason when no reminder comes back", async () => {
    const model = scriptedModel([{ text: "voilà" }]);
    const { o, log } = options(model.send, { buildStopReminder: () => null, stopNudgeSuppressionReason: () => "no_loop_mode" });
    await runAgenticLoop(o);
    expect(log.finish).toEqual([["completed", undefined]]);
    expect(shell.callsOf("append_park_event")[0]!.args).toMatchObject({
      entry: { event: "stop_nudge_suppressed", reason: "no_loop_mode", stop_nudges: 0, next_stop_nudge: 1, empty_turn: false, sterile_repeat: false },
    });
  });

  it("nudges up to the maximum, then ends after one exhausted notice", async () => {
    const model = scriptedModel((i) => ({ text: `réponse numéro ${i} sans aucun outil appelé ici ${"x".repeat(i)}` }));
    const { o, log } = options(model.send, { maxStopNudges: 12, buildStopReminder: (n) => `<sys>rappel ${n}</sys>` });
    await runAgenticLoop(o);
    expect(log.nudges).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(log.exhausted).toEqual([12]);
    expect(model.requests).toHaveLength(13);
    expect(model.requests[1]!.toolChoice).toEqual({ type: "any" });
    expect(log.finish).toEqual([["completed", undefined]]);
  });

  it("jumps to the second nudge on a sterile repeat", async () => {
    const same = "Je pense avoir terminé le travail demandé pour cette tâche.";
    const model = scriptedModel([{ text: same }, { text: same }, { text: "autre" }]);
    const nudges: number[] = [];
    const { o } = options(model.send, {
      initialLastSterileText: same,
      buildStopReminder: (n) => (nudges.push(n), n < 3 ? "r" : null),
    });
    await runAgenticLoop(o);
    expect(nudges[0]).toBe(2);
  });

  it("reports a forced round answered by text only", async () => {
    const model = scriptedModel([{ text: "encore du texte" }]);
    const flags: boolean[] = [];
    const { o } = options(model.send, { initialStopNudges: 1, buildStopReminder: () => null, onAssistantText: (_t, i) => flags.push(i.forcedRoundViolation) });
    await runAgenticLoop(o);
    expect(flags).toEqual([true]);
    expect(model.requests[0]!.toolChoice).toEqual({ type: "any" });
  });
});

describe("tool rounds", () => {
  it("runs the calls in order and sends all results back in one user message", async () => {
    const model = scriptedModel([{ text: "je lance", calls: [bash("a"), bash("b")] }, { text: "terminé" }]);
    const order: string[] = [];
    const { o, log } = options(model.send, {
      runTool: async (call) => (order.push(call.id), { output: `sortie ${call.id}`, isError: false }),
      buildStopReminder: () => null,
    });
    await runAgenticLoop(o);
    expect(order).toEqual(["a", "b"]);
    const sent = model.requests[1]!.messages as Array<{ role: string; content: unknown }>;
    expect(sent.at(-2)).toEqual({
      role: "assistant",
      content: [
        { type: "text", text: "je lance" },
        { type: "tool_use", id: "a", name: "run_bash", input: { command: "echo hi" } },
        { type: "tool_use", id: "b", name: "run_bash", input: { command: "echo hi" } },
      ],
    });
    expect(sent.at(-1)).toEqual({
      role: "user",
      content: [
        { type: "tool_result", tool_use_id: "a", content: "sortie a" },
        { type: "tool_result", tool_use_id: "b", content: "sortie b" },
      ],
    });
    expect(model.requests[1]!.messageIndex).toBe(2);
    expect(log.texts).toEqual(["je lance", "terminé"]);
  });

  it("answers a rejected approval with the rejection result and goes on", async () => {
    const model = scriptedModel([{ calls: [bash("a", "rm -rf build")] }, { text: "d'accord" }]);
    const runTool = vi.fn();
    const { o, log } = options(model.send, { requestApproval: async () => "reject", runTool, buildStopReminder: () => null });
    await runAgenticLoop(o);
    expect(runTool).not.toHaveBeenCalled();
    const last = (model.requests[1]!.messages as Array<{ content: unknown }>).at(-1)!;
    expect(last.content).toEqual([{ type: "tool_result", tool_use_id: "a", content: "[Tool rejected by user]", is_error: true }]);
    expect(log.finish).toEqual([["completed", undefined]]);
  });

  it("tells the tool a person approved the call only when trust mode did not", async () => {
    for (const [byTrust, expected] of [[true, false], [false, true]] as const) {
      const model = scriptedModel([{ calls: [bash("a")] }, { text: "fini" }]);
      const seen: Array<boolean | undefined> = [];
      const { o } = options(model.send, {
        approvedByTrust: () => byTrust,
        runTool: async (call, context) => {
          seen.push(context.approvedByUser);
          return { output: `ok ${call.id}`, isError: false };
        },
        buildStopReminder: () => null,
      });
      await runAgenticLoop(o);
      expect(seen).toEqual([expected]);
    }
  });

  it("stops after three identical single-tool rounds, and a two-call round resets the run", async () => {
    const rounds: Round[] = [{ calls: [bash("1")] }, { calls: [bash("2")] }, { calls: [bash("3"), bash("4")] }, { calls: [bash("5")] }, { calls: [bash("6")] }, { calls: [bash("7")] }];
    const model = scriptedModel(rounds);
    const deltas: string[] = [];
    const { o, log } = options(model.send, { runTool: async () => ({ output: "même", isError: false }), onAssistantTextDelta: (d) => deltas.push(d) });
    await runAgenticLoop(o);
    expect(model.requests).toHaveLength(6);
    expect(log.finish).toEqual([["repeated_tool", undefined]]);
    expect(deltas.at(-1)).toBe(REPEATED_TOOL_TEXT);
  });

  it("interrupts the remaining calls when the user aborts mid-round", async () => {
    const model = scriptedModel([{ calls: [bash("a"), bash("b")] }]);
    const controller = new AbortController();
    const { o, log } = options(model.send, {
      abortController: controller,
      runTool: async () => (abortWithReason(controller, "user_stop"), { output: "ok", isError: false }),
    });
    const events: string[] = [];
    o.onToolEvent = (e) => events.push(`${e.id}:${e.status}`);
    await runAgenticLoop(o);
    expect(model.requests).toHaveLength(1);
    expect(events).not.toContain("b:pending");
    expect(log.finish).toEqual([["user_interrupted", "aborted_user"]]);
    expect(log.done).toBe(1);
    // The interrupted result is kept for the (never sent) next request.
    expect(INTERRUPTED_RESULT).toBe("[Interrompu par l'utilisateur]");
  });

  it("places every tool_result before the image blocks", async () => {
    const model = scriptedModel([{ calls: [{ id: "i", name: "read_image", input: { path: "a.png" } }, bash("b")] }, { text: "vu" }]);
    const img: ToolOutcome = { output: "[image]", isError: false, images: [{ media_type: "image/png", data: "AAAA" }] };
    const { o } = options(model.send, { runTool: async (c) => (c.id === "i" ? img : { output: "ok", isError: false }), buildStopReminder: () => null });
    await runAgenticLoop(o);
    const content = (model.requests[1]!.messages as Array<{ content: Array<{ type: string }> }>).at(-1)!.content;
    expect(content.map((b) => b.type)).toEqual(["tool_result", "tool_result", "image"]);
  });

  it("ends a stream error with one error and the stream_error finish", async () => {
    const model = scriptedModel([{ error: new Error("HTTP 502") }]);
    const { o, log } = options(model.send);
    await runAgenticLoop(o);
    expect(log.finish).toEqual([["stream_error", undefined]]);
    expect(log.errors.map((e) => e.message)).toEqual(["HTTP 502"]);
    expect(log.done).toBe(0);
  });

  it("ends with the round-limit text when a finite limit runs out", async () => {
    const model = scriptedModel(() => ({ calls: [bash(String(Math.random()))] }));
    const deltas: string[] = [];
    const { o, log } = options(model.send, { maxRounds: 2, runTool: async (c) => ({ output: c.id, isError: false }), onAssistantTextDelta: (d) => deltas.push(d) });
    await runAgenticLoop(o);
    expect(model.requests).toHaveLength(2);
    expect(log.finish).toEqual([["unknown", undefined]]);
    expect(deltas.at(-1)).toMatch(/^J'ai atteint la limite de 2 tours d'outils pour ce message\./);
  });
});

describe("reviewer wrap-up", () => {
  it("runs the grace rounds after the wrap-up fires, then ends with its text", async () => {
    const model = scriptedModel((i) => ({ calls: [bash(`c${i}`)] }));
    const deltas: string[] = [];
    const { o, log } = options(model.send, {
      runTool: async (c) => ({ output: c.id, isError: false }),
      wrapUp: { check: (done) => (done === 11 ? "Conclus maintenant." : null), graceRounds: 5 },
      maxRoundsText: "Revue close.",
      onAssistantTextDelta: (d) => deltas.push(d),
    });
    await runAgenticLoop(o);
    expect(model.requests).toHaveLength(16);
    const note = (model.requests[11]!.messages as Array<{ content: unknown }>).at(-1)!.content as string;
    expect(note).toContain("Conclus maintenant.");
    expect(log.finish).toEqual([["unknown", undefined]]);
    expect(deltas.at(-1)).toBe("Revue close.");
  });
});

describe("round hold", () => {
  it("holds an in-scope round before its request until released, counting it as wait", async () => {
    const { roundHold } = await import("./index");
    globalThis.__keRoundHoldScope = (id) => id === "conv-1";
    roundHold.setMode("pause");
    const model = scriptedModel([{ text: "fin" }]);
    const { o } = options(model.send, { buildStopReminder: () => null });
    // The scripted send skips beforeSend; drive it the way the request builder does.
    const send = o.send!;
    o.send = async (input) => {
      await input.beforeSend?.();
      return send(input);
    };
    let timing: { waitMs: number } | null = null;
    o.onTurnTiming = (t) => (timing = t);
    const turn = runAgenticLoop(o);
    await new Promise((r) => setTimeout(r, 0));
    expect(roundHold.held().map((h) => h.convId)).toEqual(["conv-1"]);
    expect(model.requests).toHaveLength(0);
    // What the held round will send is offered to the views that show it, until it is released.
    expect(roundHold.heldRequest("conv-1")).toMatchObject({ model: o.model, messages: expect.any(Array) });
    expect(roundHold.heldRequest("conv-2")).toBeNull();
    roundHold.resumeAll();
    expect(roundHold.heldRequest("conv-1")).toBeNull();
    await turn;
    expect(model.requests).toHaveLength(1);
    expect(timing!.waitMs).toBeGreaterThanOrEqual(0);
    globalThis.__keRoundHoldScope = undefined;
  });
});

describe("tool images", () => {
  it("stores display images by id and sends the model base64 blocks, read back from the store by id", async () => {
    const { configureChatPorts, chatPorts } = await import("$features/chat");
    const saved = chatPorts.images;
    const blobs = new Map<string, Blob>([["img-old", new Blob(["x"], { type: "image/png" })]]);
    configureChatPorts({
      images: {
        putImage: async (blob) => (blobs.set("img-new", blob), "img-new"),
        getImageBlob: async (id) => blobs.get(id) ?? null,
        blobToBase64: async () => "QkFTRTY0",
        base64ToBlob: (data, type) => new Blob([data], { type }),
        listImageIds: async () => [...blobs.keys()],
        deleteImage: async () => undefined,
        getImageRecord: async () => null,
        gcImages: async () => 0,
      },
    });
    const model = scriptedModel([{ calls: [{ id: "i", name: "read_image", input: { path: "a.png" } }] }, { text: "vu" }]);
    const shown: unknown[] = [];
    const { o } = options(model.send, {
      buildStopReminder: () => null,
      runTool: async () => ({ output: "[image]", isError: false, images: [{ imgId: "img-old", media_type: "image/png" }], displayImages: [{ media_type: "image/png", data: "AAAA" }] }),
      onToolEvent: (e) => e.status === "success" && shown.push(e.images),
    });
    await runAgenticLoop(o);
    expect(shown).toEqual([[{ media_type: "image/png", imgId: "img-new" }]]);
    const blocks = (model.requests[1]!.messages as Array<{ content: Array<Record<string, unknown>> }>).at(-1)!.content;
    expect(blocks[1]).toEqual({ type: "image", source: { type: "base64", media_type: "image/png", data: "QkFTRTY0" } });
    configureChatPorts({ images: saved });
  });
});

describe("sandbox escalation in a turn", () => {
  const blocked: ToolOutcome = { output: "[sandbox-exec] exit=1", isError: true, sandboxBlocked: { kind: "network", description: "réseau", detail: "connect refused" }, bashRetryArgs: { command: "curl x", timeoutMs: null } };

  it("keeps the blocked result with the refusal prefix when the user declines", async () => {
    shell.on("unsafe_bash_get_enabled", () => false);
    const model = scriptedModel([{ calls: [bash("a", "curl x")] }, { text: "ok" }]);
    const { o } = options(model.send, { runTool: async () => blocked, requestSandboxEscalation: async () => false, buildStopReminder: () => null });
    await runAgenticLoop(o);
    const result = (model.requests[1]!.messages as Array<{ content: Array<{ content: string; is_error?: boolean }> }>).at(-1)!.content[0]!;
    expect(result.is_error).toBe(true);
    expect(result.content).toMatch(/^⛔ Exécution hors sandbox refusée par l’utilisateur : commande NON relancée\..*\n\n\[sandbox-exec\] exit=1$/s);
    expect(shell.callsOf("exec_bash_no_sandbox")).toHaveLength(0);
  });

  it("runs the command once outside the sandbox with the consent nonce", async () => {
    shell
      .on("unsafe_bash_get_enabled", () => false)
      .on("request_no_sandbox_consent", () => "nonce-1")
      .on("exec_bash_no_sandbox", () => ({ stdout: "200", stderr: "", exit_code: 0, sandbox_used: false, cwd: "/p" }));
    const model = scriptedModel([{ calls: [bash("a", "curl x")] }, { text: "ok" }]);
    const { o } = options(model.send, { runTool: async () => blocked, requestSandboxEscalation: async () => true, buildStopReminder: () => null });
    await runAgenticLoop(o);
    expect(shell.callsOf("exec_bash_no_sandbox")[0]!.args).toMatchObject({ args: { command: "curl x", project_path: "/p", no_sandbox_nonce: "nonce-1" } });
    const result = (model.requests[1]!.messages as Array<{ content: Array<{ content: string }> }>).at(-1)!.content[0]!;
    expect(result.content).toBe("[no sandbox] exit=0 cwd=/p\n\n--- stdout ---\n200");
  });
});

describe("the execution gate", () => {
  it("lets ke_fix_stop through again once a call ran after « Merger »", async () => {
    const gate: ToolCall = { id: "g", name: "ask_user", input: { question: "Merger ?", gate: { gate_kind: "merge" } } };
    const stop = (id: string): ToolCall => ({ id, name: "ke_fix_stop", input: { reason: "bloqué" } });
    const model = scriptedModel([{ calls: [gate] }, { calls: [stop("s1")] }, { calls: [bash("b")] }, { calls: [stop("s2")] }, { text: "fin" }]);
    const answers = ["Merger", "Mettre en pause"];
    const { o } = options(model.send, { requestUserChoice: async () => ({ answer: answers.shift() }) });
    // A repair session is active in this conversation, so ke_fix_stop is available.
    const { configureChatPorts, chatPorts } = await import("$features/chat");
    const saved = chatPorts.tabs;
    configureChatPorts({ tabs: { ...saved, getStoreByConvId: () => ({ sessionState: { phase: "4.1" } }) as never } });
    await runAgenticLoop(o).finally(() => configureChatPorts({ tabs: saved }));
    const results = model.requests.map((r) => JSON.stringify(r.messages.at(-1)));
    expect(results[2]).toContain("Arrêt refusé");
    // The second stop reached its card, and the pause ended the turn.
    expect(answers).toEqual([]);
    expect(results).toHaveLength(4);
  });

  it("refuses ke_fix_stop outside a repair session", async () => {
    const model = scriptedModel([{ calls: [{ id: "s", name: "ke_fix_stop", input: { reason: "bloqué" } }] }, { text: "fin" }]);
    const { o } = options(model.send, { requestUserChoice: async () => ({ answer: "Mettre en pause" }) });
    await runAgenticLoop(o);
    expect(JSON.stringify(model.requests[1]!.messages.at(-1))).toContain("ke-fix inactif — `ke_fix_stop` est réservé à une session ke-fix active");
  });
});

describe("ask_user results and the due final gate", () => {
  const resultOf = (requests: ChatSendInput[], id: string) =>
    ((requests.at(-1)!.messages as any[]).at(-1).content as any[]).find((b) => b.tool_use_id === id)?.content;
  const ask = (id: string, input: Record<string, unknown>): ToolCall => ({ id, name: "ask_user", input });

  it.each<[string, Record<string, unknown>, string]>([
    ["", { question: "?", options: ["a", "b"] }, "[User skipped the question — proceed without an explicit answer, or ask differently.]"],
    ["Rouge", { question: "?", options: ["Rouge", "Vert"] }, "Rouge"],
    [
      "Valider et nettoyer",
      { question: "?", gate: { final_checklist: true, branch: "is/3-a-1a2b3c4d", id8: "1a2b3c4d", fix_details: ["tests relus"], next_steps: ["publier"] } },
      [
        "FINAL_CHECKLIST_VALIDATED",
        "user_choice=Valider et nettoyer",
        "branch=is/3-a-1a2b3c4d",
        "id8=1a2b3c4d",
        "already_verified:",
        "- tests relus",
        "after_validation:",
        "- publier",
        "resume_command=bash scripts/ke-fix-push.sh is/3-a-1a2b3c4d --finish 1a2b3c4d --confirm-final-checklist",
        "MODEL_ACTION: Revalidate the persisted final-gate state and this checklist. Confirm each item before running cleanup; refuse/stop on any mismatch.",
      ].join("\n"),
    ],
    [
      "Valider et nettoyer",
      { question: "?", gate: { final_checklist: true } },
      "FINAL_CHECKLIST_VALIDATED\nuser_choice=Valider et nettoyer\nalready_verified:\nafter_validation:\nMODEL_ACTION: Revalidate the persisted final-gate state and this checklist. Confirm each item before running cleanup; refuse/stop on any mismatch.",
    ],
  ])("gives the answer %j as the tool result", async (answer, input, expected) => {
    const m = scriptedModel([{ calls: [ask("q1", input)] }, { text: "fin" }]);
    const { o } = options(m.send, { requestUserChoice: async () => ({ answer }) });
    await runAgenticLoop(o);
    expect(resultOf(m.requests, "q1")).toBe(expected);
  });

  it("reminds once after a silent turn while a final gate is due, then stops on the next", async () => {
    const m = scriptedModel([{ text: "" }, { text: "  " }]);
    const reminded: number[] = [];
    const { o, log } = options(m.send, { finalGateDue: () => true, onEmptyTurnWithFinalGateDue: () => reminded.push(1), buildStopReminder: (n) => (n === 1 ? "rappel" : null) });
    await runAgenticLoop(o);
    expect(reminded).toHaveLength(2);
    expect(log.nudges).toEqual([1]);
    expect(log.finish).toEqual([["completed", undefined]]);
  });
});
