// The conversation reading tools answer through the dispatcher's registry from the first view,
// their code loaded at the first call.
import { describe, expect, it } from "vitest";
import { registeredExecutor } from "$features/agent-loop/toolRegistry";
import { installConversationTools } from "./conversationToolsDoor";

describe("the conversation reading tools' door", () => {
  it("registers both tools, which run the real ones once loaded", async () => {
    installConversationTools();
    const read = registeredExecutor("read_conversation")!;
    const search = registeredExecutor("search_conversations")!;
    const args = (input: Record<string, unknown>) => ({ input, context: { convId: "c1" } }) as never;
    expect(await read(args({}))).toEqual({ output: "conv_id requis", isError: true });
    expect(await search(args({ query: " " }))).toEqual({ output: "query requis", isError: true });
  });
});
