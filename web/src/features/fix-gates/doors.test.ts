import { describe, expect, it, vi } from "vitest";

// The gate chunk cannot be fetched, as when the network drops during a turn.
vi.mock("./pipeline", () => {
  throw new Error("Failed to fetch dynamically imported module");
});

const { createGatePipeline, OPTIONS_REQUIRED_TEXT } = await import("./doors");
import type { GatePipelineDeps } from "./pipeline";

describe("the view's gate pipeline", () => {
  const ask = vi.fn(async () => ({ answer: "Oui" }));
  const gates = createGatePipeline({ ask, store: {} } as unknown as GatePipelineDeps);
  const call = (input: Record<string, unknown>, id = "toolu_1") => ({ id, name: "ask_user", input });

  it("asks a free question without the gate chunk, and checks its options", async () => {
    expect(await gates.requestUserChoice(call({ question: "On garde ?", options: ["Oui", "Non"], gate_html: "<b>x</b>" }))).toEqual({ answer: "Oui" });
    expect(ask).toHaveBeenLastCalledWith(call({ question: "On garde ?", options: ["Oui", "Non"] }));
    expect(await gates.requestUserChoice(call({ question: "?", options: ["Oui"] }))).toEqual({ invalid_call: OPTIONS_REQUIRED_TEXT });
  });

  it.each([
    { what: "a gate record", input: { question: "?", gate: { id8: "abcd1234" } }, id: "toolu_2" },
    { what: "the app's final gate", input: { question: "?" }, id: "kefix-final-gate-1" },
  ])("needs the gate chunk for $what, and says so when it cannot load", async ({ input, id }) => {
    ask.mockClear();
    await expect(gates.requestUserChoice(call(input, id))).rejects.toThrow(/^Portes de réparation : chargement impossible/);
    expect(ask).not.toHaveBeenCalled();
  });
});
