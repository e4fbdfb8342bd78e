import { describe, expect, it } from "vitest";
import { projectMenuPosition } from "./menuPosition";

describe("where the project menu opens", () => {
  it.each([
    ["without anchor", null, { left: 56, top: 84, availableWidth: 960 }],
    ["under the anchor", { x: 100, y: 40, h: 20 }, { left: 100, top: 64, availableWidth: 916 }],
    ["above a composer button", { x: 3, y: 700, h: 24, placement: "top" as const }, { left: 8, bottom: 74, availableWidth: 1008 }],
    ["above, near the window's top", { x: 900, y: 770, h: 24, placement: "top" as const }, { left: 900, bottom: 8, availableWidth: 116 }],
    ["past the right edge", { x: 1030, y: 0, h: 0 }, { left: 1030, top: 4, availableWidth: 0 }],
  ])("%s", (_name, anchor, expected) => expect(projectMenuPosition(anchor, 1024, 768)).toEqual(expected));
});
