import { describe, expect, it, vi } from "vitest";
import { WindowTour, guidedTour, tourSendGate } from "./windowTour.svelte";
import type { GuidedTour } from "./tour.svelte";
import type { TourStore } from "./tourPorts";

const store: TourStore = { messages: [], inputText: "", pendingUserChoice: null, projectPath: "" };

describe("the window's tour before and after its first start", () => {
  it("lets messages pass until loaded; a tour that cannot load says so and a later start loads it once", async () => {
    const fake = { active: true, start: vi.fn(), dispose: vi.fn(), sendGate: vi.fn(() => "refused" as const) };
    const build = vi.fn<() => Promise<GuidedTour>>().mockRejectedValueOnce(new Error("Visite guidée : chargement impossible — réseau")).mockResolvedValue(fake as unknown as GuidedTour);
    const reported: string[] = [];
    const tour = new WindowTour(build, (text) => reported.push(text));

    expect(tour.active).toBe(false);
    expect(tourSendGate(store, "bonjour")).toBe("pass");

    await tour.start();
    expect(reported).toEqual(["Visite guidée : chargement impossible — réseau"]);
    expect(tour.loaded).toBeNull();
    expect(guidedTour()).toBeNull();

    await tour.start();
    await tour.start();
    expect(build).toHaveBeenCalledTimes(2);
    expect(fake.start).toHaveBeenCalledTimes(2);
    expect(tour.active).toBe(true);
    expect(tourSendGate(store, "bonjour")).toBe("refused");

    tour.dispose();
    expect(fake.dispose).toHaveBeenCalledOnce();
    expect(guidedTour()).toBeNull();
  });
});
