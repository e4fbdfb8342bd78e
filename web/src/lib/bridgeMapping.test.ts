import { describe, expect, it } from "vitest";
import { invoke as fromShellCore } from "$shell/core";
import { invoke as fromBridge } from "$lib/bridge";

describe("build mapping of the shell's core", () => {
  it("gives page modules the bridge's invoke when they import the shell's core", () => {
    expect(fromShellCore).toBe(fromBridge);
  });
});
