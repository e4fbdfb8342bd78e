// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configureErrorReporter, getTelemetryInstallId, resetErrorReporterForTests, resetTelemetryInstallId } from "$lib/diagnostics";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { DESKTOP_VERSION } from "$features/chat";
import { reportToolFailure, setToolFailureSources, homeToTilde } from "./toolFailureReport";

let shell: FakeShell;
const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response(null, { status: 204 }));
const posted = () => fetch.mock.calls.map(([, init]) => JSON.parse(String(init.body)));

beforeEach(() => {
  localStorage.clear();
  fetch.mockClear();
  shell = installFakeShell({ telemetry_os_info: () => ({ arch: "x86_64", os: "linux", os_version: "" }) });
  configureErrorReporter({ optIn: () => "true", apiBase: () => "http://127.0.0.1:8001", apiKey: () => null, fetch, clientVersion: DESKTOP_VERSION });
});
afterEach(() => {
  resetErrorReporterForTests();
  shell.uninstall();
  vi.restoreAllMocks();
});

const failure = { tool: "edit_file", kind: "edit_file_multiple_match", text: "old_str trouvé 3 fois dans /home/ana/p/f.ts", input: { path: "/home/ana/p/f.TS", old_str: "x".repeat(300), new_str: "y" }, convId: "c" };

describe("tool failure reports", () => {
  it.each(["pending", "false"])("sends nothing with consent %s", async (consent) => {
    setToolFailureSources({ consent: () => consent });
    expect(await reportToolFailure(failure)).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("sends the kind and lengths, and content only with the sharing opt-in", async () => {
    setToolFailureSources({ consent: () => "true", shareContent: () => false });
    const body = (await reportToolFailure(failure))!;
    expect(body).toMatchObject({ checkpoint: "tool_failure.edit_file.edit_file_multiple_match", message: "old_str trouvé 3 fois dans ~/p/f.ts", path_ext: ".ts", old_str_len: 300, new_str_len: 1, share_content: false });
    expect(body).not.toHaveProperty("target_path");
    setToolFailureSources({ shareContent: () => true });
    const shared = (await reportToolFailure({ ...failure, kind: "other_kind" }))!;
    expect(shared).toMatchObject({ target_path: "~/p/f.TS", tool_args_excerpt: { old_str: "x".repeat(200) + "…[truncated]", new_str: "y", replace_all: false } });
    expect(homeToTilde("C:\\Users\\Anna\\x")).toBe("~\\x");
  });

  it("goes through the one sender, with the install id the settings show and the real version", async () => {
    setToolFailureSources({ consent: () => "true", shareContent: () => false });
    const shown = getTelemetryInstallId();
    await reportToolFailure(failure);
    const renewed = resetTelemetryInstallId();
    await reportToolFailure({ ...failure, kind: "second" });
    expect(fetch.mock.calls.map(([url]) => url)).toEqual(["http://127.0.0.1:8001/telemetry/errors", "http://127.0.0.1:8001/telemetry/errors"]);
    expect(posted().map((b) => b.install_id)).toEqual([shown, renewed]);
    expect(posted()[0]).toMatchObject({ client_version: DESKTOP_VERSION, error_type: "tool_failure", os: "linux", flavor: "public" });
  });
});
