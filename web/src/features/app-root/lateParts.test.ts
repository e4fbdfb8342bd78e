import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyPart } from "$lib/ui";
import { openAfterMount, procedures, updaterStatus } from "./lateParts";

describe("parts opened after the mount", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["the part loads and is handed over", () => Promise.resolve(7), (_: number) => {}, [7], []],
    ["its chunk cannot load", () => Promise.reject(new Error("404 assets/x.js")), (_: number) => {}, [], ["Pièce : chargement impossible — 404 assets/x.js"]],
    [
      "it loads but fails to start",
      () => Promise.resolve(7),
      () => {
        throw new Error("port absent");
      },
      [7],
      ["Pièce : port absent"],
    ],
  ])("%s", async (_case, loader, start, used, shown) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const seen: number[] = [];
    const errors: string[] = [];
    await expect(
      openAfterMount(
        lazyPart("Pièce", loader),
        (value) => {
          seen.push(value);
          start(value);
        },
        (text) => errors.push(text),
      ),
    ).resolves.toBeUndefined();
    expect(seen).toEqual(used);
    expect(errors).toEqual(shown);
  });

  it("a chunk that failed once is fetched again at the next opening", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const loader = vi.fn<() => Promise<string>>().mockRejectedValueOnce(new Error("réseau")).mockResolvedValue("ok");
    const part = lazyPart("Pièce", loader);
    const errors: string[] = [];
    const seen: string[] = [];
    await openAfterMount(part, (v) => seen.push(v), (t) => errors.push(t));
    await openAfterMount(part, (v) => seen.push(v), (t) => errors.push(t));
    expect([errors, seen, part.loaded]).toEqual([["Pièce : chargement impossible — réseau"], ["ok"], "ok"]);
  });

  it("the real doors bring what the root mounts and installs", async () => {
    const [status, procs] = await Promise.all([updaterStatus.load(), procedures.load()]);
    expect(typeof status).toBe("function");
    expect(procs.checkoutProcedure("git")).toContain("{{TODAY}}");
    expect(typeof procs.installProcedures).toBe("function");
    // The first import transforms the updater's whole graph: a loaded machine takes its time.
  }, 120_000);
});
