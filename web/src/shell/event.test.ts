import { describe, expect, it } from "vitest";
import { dispatchShellEvent, emit, listen, once } from "./event.ts";

describe("shell events", () => {
  it("delivers to every listener of the name, past a throwing one, until unlistened", async () => {
    const seen: unknown[] = [];
    const offBad = await listen("bg-job-finished", () => {
      throw new Error("listener bug");
    });
    const off = await listen("bg-job-finished", (e) => void seen.push(e.payload));
    const originalError = console.error;
    console.error = () => {};
    dispatchShellEvent("bg-job-finished", { id: 1 });
    console.error = originalError;
    off();
    offBad();
    dispatchShellEvent("bg-job-finished", { id: 2 });
    expect(seen).toEqual([{ id: 1 }]);
  });

  it("emits to this page only, and once listens a single time", async () => {
    const seen: unknown[] = [];
    await once("zentrova:close-active-tab", (e) => void seen.push(e.event));
    await emit("zentrova:close-active-tab");
    await emit("zentrova:close-active-tab");
    expect(seen).toEqual(["zentrova:close-active-tab"]);
  });
});
