import { describe, expect, it, vi } from "vitest";
import { ToolDispatchRefusal, type ToolOutcome } from "$features/agent-loop";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import { BASH_NEEDS_PROJECT, BASH_USAGE, runBashFromInput } from "./bashInput";

const live = (store: ChatStore) => store.messages.find((m) => m.bashLive)?.bashLive as Record<string, unknown> | undefined;

describe("the composer's ! mode", () => {
  it.each([
    ["!", "/proj", BASH_USAGE],
    ["!   ", "/proj", BASH_USAGE],
    ["!ls", "", BASH_NEEDS_PROJECT],
  ])("%j in project %j runs nothing and says why", async (text, project, notice) => {
    const store = new ChatStore();
    store.projectPath = project;
    store.inputText = text;
    const run = vi.fn();
    await runBashFromInput(store, text, undefined, run);
    expect(run).not.toHaveBeenCalled();
    expect(store.messages.map((m) => m.content)).toEqual([notice]);
    expect(store.inputText).toBe("");
  });

  it("runs the command on a live card and keeps its output for the next message", async () => {
    const store = new ChatStore();
    store.projectPath = "/proj";
    const seen: Array<[string, string]> = [];
    await runBashFromInput(store, "!ls -a", undefined, async (command, callId) => {
      seen.push([command, callId]);
      expect(live(store)).toMatchObject({ command: "ls -a", bgId: `bg-${callId}` });
      expect(store.pendingBashContext).toEqual(["$ ls -a"]);
      return { output: "[sandbox-exec] exit=0\n\n--- stdout ---\na.txt", isError: false };
    });
    expect(seen[0]![1]).toMatch(/^bash-[0-9a-f-]{36}$/);
    expect(live(store)).toMatchObject({ done: true, finalOutput: "[sandbox-exec] exit=0\n\n--- stdout ---\na.txt", guardRefused: false });
    expect(store.pendingBashContext).toEqual(["$ ls -a\n[sandbox-exec] exit=0\n\n--- stdout ---\na.txt"]);
  });

  it("marks a promoted command and a failed one, and a guard's refusal", async () => {
    const store = new ChatStore();
    store.projectPath = "/proj";
    await runBashFromInput(store, "!sleep 999", undefined, async (): Promise<ToolOutcome> => ({ output: "moved", isError: false, promotedToBg: true }));
    expect(live(store)).toMatchObject({ promoted: true });
    expect(live(store)?.done).toBeUndefined();

    const other = new ChatStore();
    other.projectPath = "/proj";
    await runBashFromInput(other, "!rm -rf /", undefined, async () => {
      throw new ToolDispatchRefusal("refusé par la garde");
    });
    expect(live(other)).toMatchObject({ done: true, finalOutput: "❌ Échec exécution bash : refusé par la garde", guardRefused: true });
  });

  it("writes the end of a command into the store that holds the conversation then", async () => {
    const first = new ChatStore();
    first.projectPath = "/proj";
    const moved = new ChatStore();
    let release!: () => void;
    const turn = runBashFromInput(first, "!make", (id) => (id === first.convId ? moved : null), async () => {
      await new Promise<void>((r) => (release = r));
      return { output: "ok", isError: false };
    });
    moved.messages = [...first.messages];
    moved.pendingBashContext = [...first.pendingBashContext];
    release();
    await turn;
    expect(live(moved)).toMatchObject({ done: true, finalOutput: "ok" });
    expect(moved.pendingBashContext).toEqual(["$ make\nok"]);
  });
});
