// @vitest-environment happy-dom
// Under happy-dom this sanitizer removes nothing: the renderer must notice and show HTML as text.
import { describe, expect, it, vi } from "vitest";
import { INERT_SANITIZER_LOG } from "./inertSanitizer";
import { renderMarkdown, sanitizeHtml } from "./render";

describe("a sanitizer that removes nothing", () => {
  it("lets no element through and names itself in the log", () => {
    // The log is caught here, so the test set-up does not fail this test for it.
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const root = document.createElement("div");
    root.innerHTML = renderMarkdown('<script>window.pwned = 1</script><img src="x" onerror="x()"> **gras**');
    expect(root.querySelector("script, img, strong")).toBeNull();
    expect(root.textContent).toContain('<img src="x" onerror="x()">');
    expect(sanitizeHtml("<b>x</b>")).toBe("&lt;b&gt;x&lt;/b&gt;");
    expect(log).toHaveBeenCalledWith(INERT_SANITIZER_LOG);
    log.mockRestore();
  });
});
