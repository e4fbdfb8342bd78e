import { describe, expect, it } from "vitest";
import { attachImageForModel, captureSelfScreenshot, formatTokenEstimate, validateImageBytes } from "./imageGuard";

const png = (withEnd = true) => new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, ...(withEnd ? [73, 69, 78, 68, 174, 66, 96, 130] : [1, 2])]);
const jpeg = new Uint8Array([255, 216, 255, 224, 0, 1, 255, 217]);
const text = new TextEncoder().encode("Error: token=abcd1234efgh   not an image\n\n");

describe("image guard", () => {
  it.each<[string, Uint8Array, string | null]>([
    ["empty", new Uint8Array(), "fichier vide (0 octet)"],
    ["text named .png", text, `contenu non reconnu comme PNG/JPEG/GIF/WebP (${text.length} octets, début : « Error: token=[redacted:secret] not an image »)`],
    ["PNG without IEND", png(false), "image/png tronqué (12 octets, marqueur de fin absent)"],
    ["complete PNG", png(), null],
    ["JPEG", jpeg, null],
    ["truncated GIF", new TextEncoder().encode("GIF89a\x01\x02"), "image/gif tronqué (8 octets, marqueur de fin absent)"],
  ])("%s", (_name, bytes, reason) => {
    const r = validateImageBytes(bytes);
    expect(r.ok ? null : r.reason).toBe(reason);
  });

  it("attaches a JPEG named .png with the real-type note and its digest", async () => {
    const r = await attachImageForModel(jpeg, "image/png", "a.png", "c", false, "read_image");
    expect(r.isError).toBe(false);
    expect(r.output).toMatch(/^\[read_image · a\.png\] image locale attachée .*\nsha256: [0-9a-f]{64}\n\[Type réel image\/jpeg \(extension : image\/png\)\]\n\n/);
    expect(r.images).toMatchObject([{ media_type: "image/jpeg", name: "a.png" }]);
  });

  it("refuses a bad file, and refuses an oversized image unless allowed", async () => {
    expect(await attachImageForModel(new Uint8Array(), "image/png", "x.png", null, false, "read_image")).toMatchObject({ isError: true, output: expect.stringContaining("fichier vide (0 octet).\nVérifie") });
    const big = new Uint8Array(200_000);
    big.set(png(false).slice(0, 8));
    big.set([73, 69, 78, 68], 199_990);
    const refused = await attachImageForModel(big, "image/png", "big.png", null, false, "read_image");
    expect(refused.isError).toBe(false);
    expect(refused.images).toBeUndefined();
    expect(refused.output).toContain("image trop lourde pour read_image (89k tokens estimés, limite 60k tokens estimés)");
    expect((await attachImageForModel(big, "image/png", "big.png", null, true, "read_image")).images).toHaveLength(1);
    expect([formatTokenEstimate(12_345), formatTokenEstimate(999)]).toEqual(["12k tokens estimés", "999 tokens estimés"]);
  });

  it("reads the capture command's missing answer as the screenshot failure", async () => {
    const r = await captureSelfScreenshot("c", async () => { throw "Command ui_issue_capture_webview not found"; });
    expect(r).toMatchObject({ isError: true, output: "self_screenshot échoué : Command ui_issue_capture_webview not found" });
  });
});
