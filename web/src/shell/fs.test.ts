import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { dispatchShellEvent } from "./event";
import { watch, type FsChange } from "./fs";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
});

const early = [{ path: "/home/u/proj/.kelvra/skills/new.md", kind: "create" }];

// The shell may deliver a first batch before its answer to the watch call reaches the page.
function fakeWatchService(): FakeShell {
  let next = 7;
  return installFakeShell({
    "plugin:fs|watch": ({ channel }) => {
      dispatchShellEvent(`fs-watch://${channel}`, { changes: early });
      return next++;
    },
    "plugin:fs|unwatch": () => null,
  });
}

const channelOf = (s: FakeShell, i = 0): string => (s.callsOf("plugin:fs|watch")[i]?.args as Record<string, string>).channel ?? "";

describe("file watch", () => {
  it("hands each batch of its own channel to the callback, the earliest too, until stopped, then unwatches once", async () => {
    shell = fakeWatchService();
    const seen: FsChange[][] = [];
    const stop = await watch("/home/u/proj/.kelvra/skills", (changes) => void seen.push(changes), {
      recursive: true,
      delayMs: 500,
    });
    const other = await watch("/home/u/other", () => {});
    const channel = channelOf(shell);
    expect(channel).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(channelOf(shell, 1)).not.toBe(channel);
    expect(shell.callsOf("plugin:fs|watch")[0]?.args).toEqual({
      paths: ["/home/u/proj/.kelvra/skills"],
      options: { recursive: true, delayMs: 500 },
      channel,
      pageLoad: performance.timeOrigin,
    });

    const batch = [{ path: "/home/u/proj/.kelvra/skills/a/SKILL.md", kind: "modify" }];
    dispatchShellEvent(`fs-watch://${channel}`, { changes: batch });
    dispatchShellEvent(`fs-watch://${channelOf(shell, 1)}`, { changes: [{ path: "/elsewhere", kind: "create" }] });
    stop();
    stop();
    other();
    dispatchShellEvent(`fs-watch://${channel}`, { changes: batch });

    expect(seen).toEqual([early, batch]);
    expect(shell.callsOf("plugin:fs|unwatch").map((c) => c.args)).toEqual([{ id: 7 }, { id: 8 }]);
  });

  it("sends several paths as one watch and leaves the options to the shell when unset", async () => {
    shell = fakeWatchService();
    await watch(["/home/u/a", "/home/u/b"], () => {});
    expect(shell.callsOf("plugin:fs|watch")[0]?.args).toEqual({
      paths: ["/home/u/a", "/home/u/b"],
      options: { recursive: false, delayMs: null },
      channel: channelOf(shell),
      pageLoad: performance.timeOrigin,
    });
  });

  it("tells an overflow apart from a batch, so that the page reads again what it watches", async () => {
    shell = fakeWatchService();
    const seen: FsChange[][] = [];
    let overflows = 0;
    await watch("/home/u/a", (changes) => void seen.push(changes), { onOverflow: () => void overflows++ });
    dispatchShellEvent(`fs-watch://${channelOf(shell)}`, { changes: [], overflow: true });
    expect(overflows).toBe(1);
    expect(seen).toEqual([early]);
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
