import { afterEach, describe, expect, it } from "vitest";
import { downscaleImageForModel, scaledSize, setImageReencoder } from "./modelImages";

afterEach(() => setImageReencoder(null));

describe("images for the model", () => {
  it("scales a 3000 × 2000 screenshot to 1568 × 1045", () => {
    expect(scaledSize(3000, 2000)).toEqual({ width: 1568, height: 1045 });
    expect(scaledSize(800, 600)).toEqual({ width: 800, height: 600 });
  });

  it.each([
    ["a GIF", { data: "a".repeat(500_000), media_type: "image/gif" }],
    ["a small PNG", { data: "a".repeat(399_999), media_type: "image/png" }],
  ])("sends %s unchanged", async (_n, img) => {
    let calls = 0;
    setImageReencoder(async () => {
      calls += 1;
      return "short";
    });
    expect(await downscaleImageForModel(img)).toBe(img);
    expect(calls).toBe(0);
  });

  it("uses the JPEG only when it is shorter, and caches by image id", async () => {
    let calls = 0;
    setImageReencoder(async () => {
      calls += 1;
      return "jpeg";
    });
    const big = { data: "b".repeat(400_000), media_type: "image/png" };
    expect(await downscaleImageForModel(big, "id1")).toEqual({ data: "jpeg", media_type: "image/jpeg" });
    await downscaleImageForModel(big, "id1");
    expect(calls).toBe(1);
    setImageReencoder(async () => "c".repeat(500_000));
    expect(await downscaleImageForModel(big, "id2")).toBe(big);
  });
});
