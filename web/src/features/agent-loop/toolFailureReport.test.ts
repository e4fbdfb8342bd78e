import { afterEach, describe, expect, it, vi } from "vitest";
import { reportToolFailure, setToolFailureSources, homeToTilde } from "./toolFailureReport";

afterEach(() => vi.restoreAllMocks());

const failure = { tool: "edit_file", kind: "edit_file_multiple_match", text: "old_str trouvé 3 fois dans /home/ana/p/f.ts", input: { path: "/home/ana/p/f.TS", old_str: "x".repeat(300), new_str: "y" }, convId: "c" };

describe("tool failure reports", () => {
  it.each(["pending", "false"])("sends nothing with consent %s", async (consent) => {
    const fetch = vi.fn(async () => new Response(null));
    setToolFailureSources({ consent: () => consent, fetch });
    expect(await reportToolFailure(failure)).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("sends the kind and lengths, and content only with the sharing opt-in", async () => {
    const fetch = vi.fn(async () => new Response(null));
    setToolFailureSources({ consent: () => "true", shareContent: () => false, fetch });
    const body = (await reportToolFailure(failure))!;
    expect(body).toMatchObject({ checkpoint: "tool_failure.edit_file.edit_file_multiple_match", message: "old_str trouvé 3 fois dans ~/p/f.ts", path_ext: ".ts", old_str_len: 300, new_str_len: 1, share_content: false });
    expect(body).not.toHaveProperty("target_path");
    setToolFailureSources({ shareContent: () => true });
    const shared = (await reportToolFailure(failure))!;
    expect(shared).toMatchObject({ target_path: "~/p/f.TS", tool_args_excerpt: { old_str: "x".repeat(200) + "…[truncated]", new_str: "y", replace_all: false } });
    expect(homeToTilde("C:\\Users\\Anna\\x")).toBe("~\\x");
  });
});
