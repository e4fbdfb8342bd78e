import { describe, expect, it } from "vitest";
import type { ChatSendInput, TranscriptMessage } from "$features/chat";
import { createTurnFinish } from "$features/agent-loop/turnFinish";
import { createChatRunners } from "$features/agent-loop/runners";
import { runnerStore } from "$features/agent-loop/testing/runnerStore";
import { createStreamFlush, STREAM_FLUSH_MS } from "./streamFlush";

/** A hand-turned clock: timers fire only when the test moves time. */
function fakeClock() {
  let t = 1000;
  let timers: Array<{ at: number; fn: () => void; id: number }> = [];
  let next = 1;
  return {
    now: () => t,
    setTimeout: (fn: () => void, ms: number) => {
      const id = next++;
      timers.push({ at: t + ms, fn, id });
      return id;
    },
    clearTimeout: (id: unknown) => void (timers = timers.filter((x) => x.id !== id)),
    advance(ms: number) {
      t += ms;
      for (const due of timers.filter((x) => x.at <= t)) {
        timers = timers.filter((x) => x !== due);
        due.fn();
      }
    },
    pending: () => timers.length,
  };
}

const streaming = (content = ""): TranscriptMessage => ({ id: 2, type: "assistant", content, receivedAt: 0, streaming: true });

describe("stream flush", () => {
  it("writes the buffer into the streaming reply at most once per 32 ms and marks the first flush apart", () => {
    const clock = fakeClock();
    const marks: Array<[string, number]> = [];
    const store = { messages: [streaming()], streamBuffer: "" };
    const flush = createStreamFlush(store, { ...clock, mark: (name, length) => void marks.push([name, length]) });

    flush.append("Bon");
    clock.advance(0);
    expect(store.messages[0]!.content).toBe("Bon");
    for (const piece of ["j", "o", "u", "r"]) flush.append(piece);
    clock.advance(STREAM_FLUSH_MS - 1);
    expect(store.messages[0]!.content).toBe("Bon");
    expect(store.streamBuffer).toBe("jour");
    clock.advance(1);
    expect(store.messages[0]!.content).toBe("Bonjour");
    expect(store.streamBuffer).toBe("");
    expect(marks).toEqual([
      ["streamFirstChunk", 3],
      ["flushStreamBuffer", 4],
    ]);
  });

  it.each([
    ["no message", [] as TranscriptMessage[]],
    ["a closed reply", [{ ...streaming("fin"), streaming: false }]],
    ["a user message last", [{ id: 1, type: "user", content: "q", receivedAt: 0 } as TranscriptMessage]],
  ])("keeps the buffer when the last message is %s", (_label, messages) => {
    const store = { messages, streamBuffer: "reste" };
    createStreamFlush(store).flush();
    expect(store.streamBuffer).toBe("reste");
  });

  it("lands every delta of an agent turn in its own reply, before the tool card that follows", async () => {
    const clock = fakeClock();
    const store = runnerStore({ convId: "conv-f", streamBuffer: "" });
    const flush = createStreamFlush(store, clock);
    let round = 0;
    const send = async (input: ChatSendInput) => {
      round += 1;
      if (round === 1) {
        input.onTextDelta("Je ");
        input.onTextDelta("regarde.");
        input.onToolUse?.({ id: "t1", name: "list_files", input: { path: "." } });
      } else {
        input.onTextDelta("Voilà");
        input.onTextDelta(" tout.");
      }
      input.onDone();
    };
    const controller = new AbortController();
    store.abortController = controller;
    const finish = createTurnFinish({ store, flushStreamBuffer: () => flush.flush() });
    const { runAgenticChat } = createChatRunners(
      {
        chatStore: store,
        requestToolApproval: async () => "allow_once",
        send,
        stream: flush,
        runTool: async () => ({ output: "a.txt", isError: false }),
      },
      finish,
    );
    await runAgenticChat(controller, "k", [{ role: "user", content: "salut" }], "/p");
    const shown = store.messages.map((m) => [m.type, m.type === "tool" ? (m.toolEvent as { id: string }).id : m.content]);
    expect(shown).toEqual([
      ["user", "salut"],
      ["assistant", "Je regarde."],
      ["tool", "t1"],
      ["assistant", "Voilà tout."],
    ]);
    expect(store.streamBuffer).toBe("");
    expect(clock.pending()).toBe(0);
  });
});
