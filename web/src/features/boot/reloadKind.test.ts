import { describe, expect, it } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { computeReloadKind, RELOAD_INTENT_KEY, RESTORE_ON_RELOAD_KEY, OPEN_TABS_SESSION_KEY } from "./reloadKind.ts";

const probe = (answer: unknown) => (async (cmd: string) => {
  if (cmd !== "js_boot_probe") throw "unexpected";
  if (answer instanceof Error) throw answer;
  return answer;
}) as any;

const TABS = JSON.stringify({ convIds: ["", "c1"] });

describe("reload kind", () => {
  it.each([
    ["the probe fails", new Error("x"), {}, {}, true, "first_boot"],
    ["no earlier boot", 0, {}, {}, true, "first_boot"],
    ["a negative count", -3, {}, {}, true, "first_boot"],
    ["a reload intent", 2, { [RELOAD_INTENT_KEY]: "settings" }, {}, true, "intentional"],
    ["a pending restore", 1, {}, { [RESTORE_ON_RELOAD_KEY]: "{}" }, true, "intentional"],
    ["a chat window", 1, {}, { [OPEN_TABS_SESSION_KEY]: TABS }, false, "spontaneous"],
    ["the main window", 1, {}, {}, true, "spontaneous"],
  ])("is right when %s", async (_what, answer, session, local, isMain, kind) => {
    const result = await computeReloadKind({ isMain, invoke: probe(answer), session: new MemoryStorage(session), local: new MemoryStorage(local) });
    expect(result.kind).toBe(kind);
    expect(result.restoreArmed).toBe(false);
  });

  it("arms the restore of a saved tabs session after a spontaneous reload of the main window", async () => {
    const local = new MemoryStorage({ [OPEN_TABS_SESSION_KEY]: TABS });
    const session = new MemoryStorage();
    const result = await computeReloadKind({ isMain: true, invoke: probe(3), session, local });
    expect(result).toEqual({ kind: "spontaneous", restoreArmed: true });
    expect(local.getItem(RESTORE_ON_RELOAD_KEY)).toBe(TABS);
  });

  it("consumes the reload intent", async () => {
    const session = new MemoryStorage({ [RELOAD_INTENT_KEY]: "settings" });
    await computeReloadKind({ isMain: true, invoke: probe(0), session, local: new MemoryStorage() });
    expect(session.getItem(RELOAD_INTENT_KEY)).toBeNull();
  });
});
