import { afterEach, describe, expect, it, vi } from "vitest";
import { createHandoverValidation } from "./handoverValidationDoor";
import type { ValidationStore } from "./handoverValidationTypes";

function store(): ValidationStore & { posted: string[] } {
  const posted: string[] = [];
  return { convId: "tgt", handoverSourceConvId: null, handoverValidationStatus: "blocked_error", posted, appendSystemMessage: (text: string) => void posted.push(text) } as never;
}
const ports = { storeOf: () => null, transferWakes: () => [], cancelWakes: () => {}, closeTabOf: async () => {}, rename: () => {}, stopAsUser: () => {}, emitParkEvent: () => {} };

afterEach(() => vi.doUnmock("./handoverValidation"));

describe("the handover review's door", () => {
  it("says in the tab why a user's action could not run when the review cannot load, and loads it at the next action", async () => {
    vi.doMock("./handoverValidation", () => {
      throw new Error("réseau coupé");
    });
    const s = store();
    const review = createHandoverValidation(s, { send: () => {}, wakeBody: () => {} } as never, ports as never);
    await review.onTurnComplete();
    expect(s.posted).toEqual([]);
    await review.cancelBlockedHandover();
    expect(s.posted).toHaveLength(1);
    expect(s.posted[0]).toMatch(/^⚠️ Validation du plan : chargement impossible — ./);

    vi.doUnmock("./handoverValidation");
    await review.cancelBlockedHandover();
    expect(s.posted[1]).toBe("⚠️ Validation du plan bloquée — annulation impossible : identité source ou cible absente");
  });
});
