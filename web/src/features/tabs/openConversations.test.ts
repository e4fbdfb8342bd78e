import { describe, expect, it } from "vitest";
import { listOpenConversations } from "./openConversations";

const tab = (id: string, over: Record<string, unknown>) => ({
  id,
  store: { convId: `c-${id}`, convTitle: "", messages: [{ type: "user" }, { type: "tool" }, { type: "assistant" }], sessionState: null, deepSleeping: false, deepSleepMessageCount: 0, ...over } as never,
});

describe("listOpenConversations", () => {
  it.each([
    [{ convTitle: "Refonte" }, "Refonte"],
    [{ convTitle: "  ", sessionState: { nom: "Session A", sujet: "Sujet" } }, "Session A"],
    [{ sessionState: { nom: "", sujet: "Sujet B" } }, "Sujet B"],
    [{ sessionState: { nom: 3 } }, "Conversation sans titre"],
  ])("titles %j as %s", (over, title) => expect(listOpenConversations({ tabs: [tab("t", over)], activeTabId: "t" })[0]!.title).toBe(title));

  it("counts user and assistant messages, keeps tabs with some, marks the active one", () => {
    const list = listOpenConversations({
      tabs: [tab("a", {}), tab("b", { messages: [{ type: "system" }] }), tab("c", { deepSleeping: true, messages: [], deepSleepMessageCount: 7 })],
      activeTabId: "c",
    });
    expect(list).toEqual([
      { convId: "c-a", title: "Conversation sans titre", messageCount: 2, active: false },
      { convId: "c-c", title: "Conversation sans titre", messageCount: 7, active: true },
    ]);
  });
});
