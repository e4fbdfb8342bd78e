import { describe, expect, it } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { LOGO_ANCHOR_KEY, dragAnchor, logoDragFloor, logoTitle, readLogoAnchor, writeLogoAnchor } from "./logoGap";

describe("the logo anchor", () => {
  it.each([
    [null, 8],
    ["", 8],
    ["abc", 8],
    ["120", 120],
    ["33.6", 34],
    ["-5", 0],
    ["5000", 2000],
  ])("a stored %j reads as %d", (stored, expected) => {
    const storage = new MemoryStorage(stored === null ? {} : { [LOGO_ANCHOR_KEY]: stored });
    expect(readLogoAnchor(storage)).toBe(expected);
  });

  it("writes the kept, rounded value and survives a storage that refuses", () => {
    const storage = new MemoryStorage();
    expect(writeLogoAnchor(2400.4, storage)).toBe(2000);
    expect(storage.getItem(LOGO_ANCHOR_KEY)).toBe("2000");
    expect(writeLogoAnchor(240.6, storage)).toBe(241);
    expect(readLogoAnchor(storage)).toBe(241);
    const full = { setItem: () => { throw new Error("quota"); } };
    expect(writeLogoAnchor(100, full)).toBe(100);
  });

  it("keeps a drag between room for a five-line message and the bottom of the view", () => {
    const floor = logoDragFloor(19.6, 16);
    expect(floor).toBe(186); // 8 + 98 + 16 + 64
    expect(dragAnchor(300, -500, floor, 700)).toBe(floor);
    expect(dragAnchor(300, 120.4, floor, 700)).toBe(420);
    expect(dragAnchor(300, 900, floor, 700)).toBe(700);
    // A view shorter than the floor leaves the floor.
    expect(dragAnchor(100, 50, floor, 120)).toBe(floor);
  });

  it("tells what a drag will keep", () => {
    expect(logoTitle(null)).toBe("Attrape le logo pour choisir où commence la prochaine réponse");
    expect(logoTitle(312)).toBe("Relâche pour garder cette hauteur (312px)");
  });
});
