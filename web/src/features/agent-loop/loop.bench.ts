// The loop's own overhead: a scripted turn of 50 tool calls against the maker-API stand-in,
// with the time spent streaming (stand-in) and in the back-end commands reported beside it.
import { afterAll, beforeAll, bench, describe } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, toolUseEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell } from "$lib/testing/fakeShell";
import { setChatApiBaseForTests } from "$features/chat";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { runAgenticLoop, type TurnTiming } from "./loop";

const CALLS = 50;
let api: MakerApiStandIn;

beforeAll(async () => {
  api = await startMakerApi({ offline: true });
  setChatApiBaseForTests(api.url);
  setGuardStorage(memoryStorage());
  installFakeShell({
    append_park_event: () => null,
    append_sse_diag: () => null,
    set_sse_diag_last: () => null,
    session_state_update: () => ({ is_error: false, content: "", state: null }),
    worktree_guard_decide: () => ({ decision: "allow" }),
    unsafe_bash_get_enabled: () => false,
    exec_bash: () => ({ stdout: "ok\n", stderr: "", exit_code: 0, sandbox_used: true, cwd: "/p" }),
  });
});
afterAll(() => api.close());

function queueTurn(): void {
  for (let i = 0; i < CALLS; i++)
    api.queue("/ai/proxy", {
      chunks: sseChunks([
        { type: "message_start", message: { id: `m${i}`, model: "x" } },
        ...toolUseEvents(`t${i}`, "run_bash", [JSON.stringify({ command: `echo ${i}` })]),
        { type: "message_delta", delta: { stop_reason: "tool_use" } },
        { type: "message_stop" },
      ]),
    });
  api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("fini")) });
}

describe("agent loop overhead", () => {
  bench(
    `turn of ${CALLS} tool calls`,
    async () => {
      queueTurn();
      let timing: TurnTiming | null = null;
      const roundStarts: number[] = [];
      await runAgenticLoop({
        apiKey: "k",
        model: "claude-sonnet-4-6",
        availableModels: [],
        codexEnabled: false,
        convId: "bench",
        baseMessages: [{ role: "user", content: "go" }],
        tools: [{ name: "run_bash" }],
        projectPath: "/p",
        abortController: new AbortController(),
        requestApproval: async () => "allow_once",
        wakeAuthorizesStop: () => false,
        buildStopReminder: () => null,
        onRoundStart: () => roundStarts.push(performance.now()),
        onTurnTiming: (t) => (timing = t),
      });
      const t = timing as TurnTiming | null;
      if (!t) return;
      const perRound = roundStarts.slice(1).map((at, i) => at - roundStarts[i]!);
      const mean = perRound.reduce((a, b) => a + b, 0) / Math.max(1, perRound.length);
      console.info(
        `[bench] total ${t.totalMs.toFixed(1)} ms · rounds ${t.rounds} · per round ${mean.toFixed(2)} ms · stand-in stream ${t.llmMs.toFixed(1)} ms · back-end commands ${t.systemMs.toFixed(1)} ms · loop overhead ${t.clientMs.toFixed(1)} ms`,
      );
    },
    { iterations: 5 },
  );
});
