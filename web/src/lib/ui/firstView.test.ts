// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { holdSecondaryParts, secondaryPartsShown } from "./firstView.svelte";
import SecondaryDuties from "./testing/SecondaryDuties.svelte";

describe("a view's duties behind the first frame", () => {
  let release: (() => void) | null = null;
  afterEach(() => {
    release?.();
    release = null;
    flushSync();
  });
  const view = (log: string[]) => mount(SecondaryDuties, { target: document.body, props: { log } }) as { bump(): void };

  it("start once the hold ends, follow their state, outlive a second hold and stop with the view", () => {
    release = holdSecondaryParts();
    const log: string[] = [];
    const duties = view(log);
    flushSync();
    expect(secondaryPartsShown()).toBe(false);
    expect(log).toEqual([]);

    release();
    flushSync();
    expect(log).toEqual(["run:0"]);
    duties.bump();
    flushSync();
    expect(log).toEqual(["run:0", "stop", "run:1"]);

    // A later hold does not take the running duties back.
    release = holdSecondaryParts();
    flushSync();
    expect(log).toEqual(["run:0", "stop", "run:1"]);

    unmount(duties);
    flushSync();
    expect(log).toEqual(["run:0", "stop", "run:1", "stop"]);
  });

  it("start with the view where nothing is held, and never for a view gone before the hold ends", () => {
    const log: string[] = [];
    const shown = view(log);
    flushSync();
    expect(log).toEqual(["run:0"]);
    unmount(shown);

    release = holdSecondaryParts();
    const gone: string[] = [];
    unmount(view(gone));
    release();
    flushSync();
    expect(gone).toEqual([]);
  });
});
