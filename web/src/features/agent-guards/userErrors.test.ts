import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { reportErrorCheckpoint } from "$lib/diagnostics";
import {
  classifyUserError,
  reportUserFacingError,
  resetUserErrorsForTests,
  summarizeErrorPage,
  describeUserError,
  memoryStorage,
  setGuardStorage,
  SHOW_ERROR_CODES_KEY,
} from "./index";

vi.mock("$lib/diagnostics", async (original) => ({ ...(await original<object>()), reportErrorCheckpoint: vi.fn() }));
const drainPageErrorReports = () => {
  const calls = vi.mocked(reportErrorCheckpoint).mock.calls.map(([checkpoint]) => ({ checkpoint }));
  vi.mocked(reportErrorCheckpoint).mockClear();
  return calls;
};

let shell: FakeShell;
beforeEach(() => {
  vi.useFakeTimers();
  resetUserErrorsForTests();
  shell = installFakeShell({ append_park_event: () => null });
  setGuardStorage(memoryStorage());
});
afterEach(() => {
  vi.useRealTimers();
  shell.uninstall();
  setGuardStorage(null);
});

describe("classification", () => {
  it.each([
    ["chat.sse", "Erreur HTTP 502 : bad", "chat_upstream_unavailable"],
    ["chat.sse", "HTTP 500 internal", "chat_http_error"],
    ["chat.sse", "HTTP 505", "chat_http_error"],
    ["chat.agentic", "status 429", "chat_rate_limited"],
    ["chat.sse", "prompt is too long", "chat_context_exceeded"],
    ["chat.sse", "Boucle de génération détectée", "chat_model_loop"],
    ["chat.sse", "Failed to fetch", "chat_transport_unreachable"],
    ["chat.sse", "something odd", "chat_stream_error"],
    ["app", "boom", "unknown"],
    ["app", "NotAllowedError: denied", "mic_denied"],
    ["voxtral", "WebSocket closed", "voxtral_ws_error"],
    ["voxtral", "pas de clé API", "mic_api_key_missing"],
    ["voxtral", "??", "voxtral_unknown"],
  ])("%s %j gives %s", (scope, message, code) => {
    expect(classifyUserError(scope, message)).toBe(code);
  });

  it("takes explicit codes, mapping dictation kinds and ignoring strangers", () => {
    expect(classifyUserError("voxtral", "x", "capture_short")).toBe("voxtral_capture_short");
    expect(classifyUserError("app", "x", "export_failed")).toBe("export_failed");
    expect(classifyUserError("app", "x", "not_a_code")).toBe("unknown");
  });
});

describe("reporting", () => {
  it("reports once per scope and code within 5 s, then again", () => {
    const first = reportUserFacingError("chat.sse", new Error("HTTP 429"));
    expect(first).toEqual({ userMessage: expect.stringContaining("Rate limit atteint"), code: "chat_rate_limited", suppressed: false });
    expect(reportUserFacingError("chat.sse", "HTTP 429")).toEqual({ userMessage: null, code: "chat_rate_limited", suppressed: true });
    vi.advanceTimersByTime(5000);
    expect(reportUserFacingError("chat.sse", "HTTP 429").suppressed).toBe(false);
    expect(drainPageErrorReports().map((r) => r.checkpoint)).toEqual(["chat.sse.chat_rate_limited", "chat.sse.chat_rate_limited"]);
    expect(shell.callsOf("append_park_event")[0]!.args).toMatchObject({
      entry: { event: "error", scope: "chat.sse", code: "chat_rate_limited", message: "HTTP 429" },
    });
  });

  it("prefixes dictation texts and shows codes only when the setting is exactly 1", () => {
    expect(reportUserFacingError("voxtral", "x", { code: "rate_limited" }).userMessage).toBe(
      "Dictée : Quota de dictée dépassé. Patiente quelques instants.",
    );
    setGuardStorage(memoryStorage({ [SHOW_ERROR_CODES_KEY]: "1" }));
    expect(describeUserError("app", "boom").userMessage).toBe("boom (unknown)");
  });

  it("with codes on, shows an HTML error page as its prefix and title, and hides a JSON dump", () => {
    const html = "Erreur HTTP 503: <!DOCTYPE html><html><head><title>Service &amp; Co</title></head></html>";
    expect(reportUserFacingError("chat.sse", html, { showTechnicalCode: true }).userMessage).toBe(
      "Erreur HTTP 503 — Service & Co (chat_upstream_unavailable)",
    );
    resetUserErrorsForTests();
    expect(reportUserFacingError("chat.sse", 'HTTP 502: {"error":"x"}', { showTechnicalCode: true }).userMessage).toMatch(
      /^Liaison coupée en amont.* \(chat_upstream_unavailable\)$/,
    );
  });

  it("never shows the raw text of a revoked Codex token", () => {
    expect(reportUserFacingError("chat.sse", "token_revoked xyz", { showTechnicalCode: true }).userMessage).toMatch(
      /^Session Codex serveur invalide.*\(chat_codex_token_revoked\)$/,
    );
  });
});

describe("error page summary", () => {
  it.each([
    ["plain text", "plain text"],
    ["<html><body>x</body></html>", "Le fournisseur a renvoyé une page d'erreur (pas de réponse exploitable)."],
    ["Oops:<html><h1>Bad &#39;gate&#039;</h1></html> trailing", "Oops — Bad 'gate'\n\ntrailing"],
    ["Oops - <html></html>", "Oops — le fournisseur a renvoyé une page d'erreur (pas de réponse exploitable)."],
  ])("%j", (input, expected) => {
    expect(summarizeErrorPage(input)).toBe(expected);
  });
});
