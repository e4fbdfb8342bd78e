import { afterEach, describe, expect, it } from "vitest";
import { chatPorts, configureChatPorts } from "$features/chat";
import { renameConversationTool } from "./conversation";

const saved = chatPorts.conversations;
afterEach(() => configureChatPorts({ conversations: saved }));

function open(record: Record<string, any>) {
  const saves: Record<string, any>[] = [];
  configureChatPorts({
    conversations: {
      meta: () => ({ title: record.title, titleSource: record.titleSource }),
      setMeta: () => {},
      loaded: () => record,
      load: async () => record,
      scheduleSave: (r) => void saves.push({ ...r }),
      autoTitle: () => "Nouvelle conversation",
      allRecords: async () => [],
    },
  });
  return saves;
}

describe("rename_conversation", () => {
  it("renames the conversation and answers the title read back", () => {
    const record: Record<string, any> = { id: "c1", title: "Ancien", messages: [] };
    const saves = open(record);
    const out = renameConversationTool({ title: `  ${"T".repeat(130)}  ` }, "c1");
    expect(out).toEqual({ output: `Conversation renommée : ${"T".repeat(120)}`, isError: false });
    expect(record.title).toBe("T".repeat(120));
    expect(saves.at(-1)?.titleSource).toBe("manual");
  });

  it.each([[{}], [{ title: "   " }], [{ title: 3 }]])("refuses %j without a title", (input) => {
    open({ id: "c1", title: "Ancien" });
    expect(renameConversationTool(input, "c1")).toMatchObject({ output: "title requis", isError: true });
  });
});
