import { describe, expect, it, vi } from "vitest";
import { createTakeover, TAKEOVER_TEXTS } from "./takeover";

function setup(titles: string[], answer = "") {
  const tabs = titles.map((title, i) => ({
    id: `t${i}`,
    store: { convId: `conv-${i}-abcdefgh`, convTitle: title, messages: title ? [{ type: "user" }, { type: "system" }, { type: "assistant" }] : [], sessionState: null, deepSleeping: false, deepSleepMessageCount: 0 },
  }));
  const posted: string[] = [];
  const createTab = vi.fn(async () => {});
  const choose = vi.fn(async () => ({ answer }));
  const takeover = createTakeover({ store: { appendSystemMessage: (t: string) => void posted.push(t) }, tabs: { tabs, activeTabId: "t0" } as never, createTab, choose });
  return { takeover, posted, createTab, choose };
}

describe("/ke-takeover", () => {
  it.each([
    ["2", "commande /takeover Menu du jour", "conv-1-abcdefgh"],
    ["menu du jour", "commande /takeover Menu du jour", "conv-1-abcdefgh"],
  ])("takes the conversation %j names exactly", async (arg, reason, conv) => {
    const { takeover, createTab, choose } = setup(["Refonte API", "Menu du jour"]);
    await takeover.run(arg);
    expect(createTab).toHaveBeenCalledWith(reason, conv);
    expect(choose).not.toHaveBeenCalled();
  });

  it("asks among the matches, with positions, counts and the active tab marked", async () => {
    const { takeover, createTab, choose } = setup(["Menu A", "Menu B", "Autre"], "2. Menu B");
    await takeover.run("menu");
    expect(choose).toHaveBeenCalledWith(TAKEOVER_TEXTS.several, [
      { label: "1. Menu A", description: "2 msg · onglet actif" },
      { label: "2. Menu B", description: "2 msg" },
    ]);
    expect(createTab).toHaveBeenCalledWith("commande /takeover Menu B", "conv-1-abcdefgh");
  });

  it("offers at most nine, cut to 80 characters, and says when there is nothing to resume", async () => {
    const many = setup(Array.from({ length: 10 }, (_, i) => `${"x".repeat(90)}${i}`));
    await many.takeover.run("");
    const [question, options] = many.choose.mock.calls[0] as unknown as [string, Array<{ label: string }>];
    expect(question).toBe(TAKEOVER_TEXTS.choose);
    expect(options).toHaveLength(9);
    expect(options[0]!.label).toHaveLength(80);
    expect(many.createTab).not.toHaveBeenCalled();

    const empty = setup([""]);
    await empty.takeover.run("");
    expect(empty.posted).toEqual([TAKEOVER_TEXTS.none]);
  });
});
