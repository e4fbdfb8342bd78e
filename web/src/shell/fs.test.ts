import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { dispatchShellEvent } from "./event";
import { watch, type FsChange } from "./fs";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
});

function fakeWatchService(): FakeShell {
  let next = 7;
  return installFakeShell({
    "plugin:fs|watch": () => next++,
    "plugin:fs|unwatch": () => null,
  });
}

describe("file watch", () => {
  it("hands each batch of its own id to the callback until stopped, then unwatches once", async () => {
    shell = fakeWatchService();
    const seen: FsChange[][] = [];
    const stop = await watch("/home/u/proj/.kelvra/skills", (changes) => void seen.push(changes), {
      recursive: true,
      delayMs: 500,
    });
    expect(shell.callsOf("plugin:fs|watch")[0]?.args).toEqual({
      paths: ["/home/u/proj/.kelvra/skills"],
      options: { recursive: true, delayMs: 500 },
    });

    const batch = [{ path: "/home/u/proj/.kelvra/skills/a/SKILL.md", kind: "modify" }];
    dispatchShellEvent("fs-watch://7", { changes: batch });
    dispatchShellEvent("fs-watch://8", { changes: [{ path: "/elsewhere", kind: "create" }] });
    stop();
    stop();
    dispatchShellEvent("fs-watch://7", { changes: batch });

    expect(seen).toEqual([batch]);
    expect(shell.callsOf("plugin:fs|unwatch").map((c) => c.args)).toEqual([{ id: 7 }]);
  });

  it("sends several paths as one watch and leaves the options to the shell when unset", async () => {
    shell = fakeWatchService();
    await watch(["/home/u/a", "/home/u/b"], () => {});
    expect(shell.callsOf("plugin:fs|watch")[0]?.args).toEqual({
      paths: ["/home/u/a", "/home/u/b"],
      options: { recursive: false, delayMs: null },
    });
  });

  it("rejects with the shell's refusal", async () => {
    shell = installFakeShell({
      "plugin:fs|watch": ({ paths }) => {
        throw `forbidden path: ${paths[0]}`;
      },
    });
    await expect(watch("/etc", () => {})).rejects.toBe("forbidden path: /etc");
  });
});
