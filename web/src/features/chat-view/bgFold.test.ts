import { describe, expect, it } from "vitest";
import { createBashLiveCard, createToolMessage, type TranscriptMessage } from "$features/chat";
import type { BgJobRecord } from "$features/agent-loop";
import { foldBgJobs, jobTimeMs } from "./bgFold";

const job = (over: Partial<BgJobRecord>): BgJobRecord => ({
  id: "bg-x",
  command: "make",
  conv_id: "c1",
  sandbox: true,
  started_at: 1_700_000_000,
  finished_at: 1_700_000_042,
  status: "done",
  exit_code: 0,
  stdout: "ok\n",
  stderr: "",
  bytes_truncated: false,
  promoted_mid_exec: true,
  injected: false,
  ...over,
});

const tool = (id: string, name = "run_bash", extra: Record<string, unknown> = {}): TranscriptMessage =>
  createToolMessage({ id, name, input: { command: "make" }, status: "success", result: "Moved to background", startedAt: 5, ...extra });

describe("background jobs folded into the transcript", () => {
  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_123, 1_700_000_000_123],
    [null, null],
    [0, null],
  ])("reads the job time %j as %j ms", (t, ms) => expect(jobTimeMs(t)).toBe(ms));

  it("ends a live shell card once its job stopped, with the formatted output and the job's times", () => {
    const card = createBashLiveCard("bg-bash-1", "make");
    const running = foldBgJobs([card], [job({ id: "bg-bash-1", status: "running", finished_at: null })], 9);
    expect(running).toBeNull();
    const [done] = foldBgJobs([card], [job({ id: "bg-bash-1", status: "error", exit_code: 2, sandbox: false, stderr: "boom" })], 9)!;
    expect(done!.bashLive).toMatchObject({
      bgId: "bg-bash-1",
      done: true,
      finalOutput: "[no sandbox] exit=2\n\n--- stdout ---\nok\n\n\n--- stderr ---\nboom",
      startedAt: 1_700_000_000_000,
      finishedAt: 1_700_000_042_000,
    });
    // A card already done is left as it is.
    expect(foldBgJobs([done!], [job({ id: "bg-bash-1" })], 9)).toBeNull();
  });

  it("gives a background tool call its job's times while it runs, and only those", () => {
    const messages = [tool("t1"), tool("t2", "read_file")];
    const out = foldBgJobs(messages, [job({ id: "bg-t1", status: "running", finished_at: null }), job({ id: "bg-t2" })], 9)!;
    expect(out[0]!.toolEvent).toMatchObject({ status: "success", result: "Moved to background", startedAt: 1_700_000_000_000, finishedAt: undefined });
    expect(out[1]).toBe(messages[1]);
    expect(foldBgJobs(out, [job({ id: "bg-t1", status: "running", finished_at: null })], 9)).toBeNull();
  });

  it("closes the calls of finished jobs when a conversation is loaded, by exit code, a missing end being now", () => {
    const messages = [tool("t1"), tool("t2", "build", { bgId: "bg-custom", status: "pending" }), createBashLiveCard("bg-bash-2", "ls")];
    const out = foldBgJobs(
      messages,
      [job({ id: "bg-t1", exit_code: 1, stdout: "", stderr: "raté" }), job({ id: "bg-custom", finished_at: null }), job({ id: "bg-bash-2", finished_at: null })],
      1_800_000_000_000,
      true,
    )!;
    expect(out[0]!.toolEvent).toMatchObject({ status: "error", isError: true, result: "[sandbox-exec] exit=1\n\n--- stderr ---\nraté" });
    expect(out[1]!.toolEvent).toMatchObject({ status: "success", isError: false, finishedAt: 1_800_000_000_000 });
    expect(out[2]!.bashLive).toMatchObject({ done: true, finishedAt: 1_800_000_000_000 });
  });
});
