import { describe, expect, it } from "vitest";
import { MARKDOWN_TEXTS, markdownLabel, markdownName, parseMarkdownDraft } from "./markdownDraft";
import { applySizeBudget, buildReportBody, buildReportContext, splitContext, type ReportInput } from "./issueReport";
import { reduceWith } from "./issueImages";
import { getRecentRuns, reportRunOutcome, resetShellRoadForTests } from "$features/agent-loop/executors/shellRoad";

describe("the Markdown report's checks", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `ligne ${i}`).join("\n");
  it.each([
    ["notes.txt", "# x", MARKDOWN_TEXTS.name],
    ["a.md", "é".repeat(10_241), MARKDOWN_TEXTS.bytes],
    ["a.md", new Uint8Array([0x23, 0xc3, 0x28]), MARKDOWN_TEXTS.utf8],
    ["a.md", lines(101), MARKDOWN_TEXTS.lines],
    ["a.md", "mot ".repeat(1501), MARKDOWN_TEXTS.words],
    // The size is checked before the lines.
    ["a.md", "\n".repeat(20_481), MARKDOWN_TEXTS.bytes],
  ])("%s refused", (name, input, reason) => expect(parseMarkdownDraft(name, input)).toEqual({ ok: false, reason }));

  it("keeps the last path segment of a name and counts lines and words", () => {
    const check = parseMarkdownDraft("../../etc/Rapport.MD", "# Titre\r\n\r\nun deux  trois\n");
    expect(check).toEqual({ ok: true, draft: { name: "Rapport.MD", content: "# Titre\r\n\r\nun deux  trois\n", bytes: 26, lineCount: 4, wordCount: 5 } });
    expect(markdownLabel((check as { ok: true; draft: never }).draft)).toBe("Rapport.MD · 1 Ko");
    expect(parseMarkdownDraft("a.md", lines(100)).ok).toBe(true);
    expect(parseMarkdownDraft("a.md", "").ok).toBe(true);
    expect([markdownName("C:\\x\\y.md"), markdownName(""), markdownName(7), markdownName("dir/")]).toEqual(["y.md", "rapport.md", "rapport.md", "rapport.md"]);
  });
});

function input(over: Partial<ReportInput> = {}): ReportInput {
  return {
    comment: "ça coince",
    images: [],
    attachConversation: false,
    attachLogs: false,
    attachDictation: false,
    markdown: null,
    dictationDiagnostic: null,
    gathered: { blackbox: null, networkEvents: null, injectedContext: null, breadcrumbs: null, ipcCounts: null, recentRuns: null },
    console: [],
    timeline: [],
    inputRouting: null,
    session: { url: "/", platform: "Linux x86_64", user_agent: "UA", theme: "dark", tabs: [], active_tab_id: "t1" },
    activeChat: null,
    now: new Date("2026-01-02T03:04:05Z"),
    ...over,
  };
}

const chat = {
  conv_id: "c1",
  title: "T",
  model: "m",
  state: "idle",
  message_count: 2,
  tool_count: 0,
  error_count: 0,
  last_activity_at: 5,
  messages: [
    { type: "user", content: "bonjour" },
    { type: "tool", content: { a: 1 } },
  ],
  send: { send_in_flight: false, queued_sends_paused: true, queued_send_count: 2 },
};

describe("the report's context", () => {
  it("without logs keeps the queue state only, marks the black box unavailable and strips rust_log messages", () => {
    const ctx = buildReportContext(input({ activeChat: chat }));
    expect(ctx.diagnostics).toEqual({ queued_sends_paused: true, queued_send_count: 2 });
    expect(ctx.app_blackbox).toEqual({ unavailable: true });
    const withBox = buildReportContext(
      input({ gathered: { ...input().gathered, blackbox: { events: [{ event: "rust_log", detail: { message: "secret?", level: "warn" } }] } } }),
    );
    expect((withBox.app_blackbox as { events: unknown[] }).events).toEqual([{ event: "rust_log", detail: { level: "warn" } }]);
    expect(Object.keys(ctx)).toEqual(["session", "diagnostics", "app_blackbox", "attachments"]);
  });

  it("splits the heavy parts into context and summarises them in extra", () => {
    const ctx = buildReportContext(
      input({
        attachConversation: true,
        attachLogs: true,
        activeChat: chat,
        console: [{ ts: 1, level: "error", args: ["boom /home/u/x"] }],
        gathered: { ...input().gathered, blackbox: { events: [{ event: "a" }, { event: "b" }] }, recentRuns: [{ command: "ls" }] },
      }),
    );
    const { extra, context } = splitContext(ctx);
    expect(extra.conversation).toMatchObject({ conv_id: "c1", messages_in_context: 2 });
    expect(extra.logs).toMatchObject({ entry_count: 1, entries_in_context: 1 });
    expect(extra.app_blackbox).toMatchObject({ events_in_context: 2 });
    expect(extra.run_bash_details).toEqual({ count: 1 });
    expect(Object.keys(context!)).toEqual(["app_blackbox", "run_bash_details", "conversation", "logs"]);
    expect((context!.conversation as { messages: unknown[] }).messages).toEqual([
      { type: "user", content: "bonjour" },
      { type: "tool", content: '{"a":1}' },
    ]);
    expect(ctx.attachments).toMatchObject({ conversation: true, logs: true, app_blackbox: true, audio: false });
  });

  it("halves the logs from the oldest side until the context fits, after dropping input noise", () => {
    const entries = Array.from({ length: 64 }, (_, i) => ({ ts: i, level: "log", args: ["x".repeat(1000)] }));
    const context = {
      app_blackbox: { events: [{ event: "input_dom_received" }, { event: "input_dom_received" }, { event: "kept" }] },
      logs: { entry_count: 64, included_entry_count: 64, truncated: false, entries },
    };
    const out = applySizeBudget(context, 20_000);
    const logs = out.logs as { entries: Array<{ ts: number }>; truncated_reason: string; included_entry_count: number };
    expect(logs.truncated_reason).toBe("payload_budget_tail");
    expect(logs.entries.length).toBe(16);
    expect(logs.included_entry_count).toBe(16);
    expect(logs.entries[0]!.ts).toBe(48);
    expect(out.app_blackbox).toEqual({ events: [{ event: "kept" }], input_noise_dropped: { input_dom_received: 2 } });
    expect(out).toMatchObject({ _budget_bytes: 20_000, _budget_applied: true });
    expect(out._size_bytes as number).toBeLessThanOrEqual(20_000);
    // Within the budget only the size is added, and the original is never changed.
    expect(context.logs.entries).toHaveLength(64);
    expect(Object.keys(applySizeBudget({ logs: { entries: [] } }))).toEqual(["logs", "_size_bytes"]);
  });

  it("keeps the last 200 black-box events when logs and messages are not enough", () => {
    const events = Array.from({ length: 500 }, (_, i) => ({ event: "e", i, pad: "y".repeat(50) }));
    const out = applySizeBudget({ app_blackbox: { events } }, 5_000);
    expect((out.app_blackbox as { events: Array<{ i: number }>; payload_truncated: number }).payload_truncated).toBe(300);
    expect((out.app_blackbox as { events: Array<{ i: number }> }).events[0]!.i).toBe(300);
  });

  it("builds the body with its defaults", () => {
    const body = buildReportBody("  hé  ", { b64: "", kind: "none" }, buildReportContext(input()), {
      appVersion: "zvd_1", flavor: "public", os: null, osVersion: null, arch: "x86_64", url: "/#x", issueType: 3,
    });
    expect(Object.keys(body)).toEqual(["comment", "image_b64", "image_kind", "app_version", "flavor", "os", "os_version", "arch", "url", "issue_type", "issue_subtype", "extra", "context"]);
    expect(body).toMatchObject({ comment: "hé", image_kind: "none", issue_type: "ui", issue_subtype: null });
    expect((body.context as Record<string, unknown>).app_blackbox).toEqual({ unavailable: true });
  });
});

describe("a report with secrets planted in every part", () => {
  const KEY = "sk-proj-Zq8Plant3dKeyValue0001";
  const DB = "postgres://anna:Pl4nted-DbPass@db.internal:5432/app";
  const HOME = "/home/anna.secret-user";
  const planted = [KEY, "Pl4nted-DbPass", "anna.secret-user"];

  it("carries none of them in the body, while the parts around them stay readable", () => {
    resetShellRoadForTests();
    reportRunOutcome(
      { stdout: `connected to ${DB}\n`, stderr: `warning: ${HOME}/.pgpass is world readable`, exit_code: 0, sandbox_used: true, cwd: `${HOME}/proj` },
      { command: `psql ${DB} -c 'select 1' --password ${KEY}`, convId: "c1", toolCallId: "t1", path: "sandbox", projectPath: `${HOME}/proj`, cwd: `${HOME}/proj` },
    );
    const tab = { index: 0, active: true, conv_id: "c1", title: `Migration ${DB} depuis ${HOME}/proj`, model: "m", state: "idle", message_count: 2, tool_count: 1, error_count: 0, last_activity_at: 5 };
    const planted_chat = {
      ...chat,
      title: `clé ${KEY}`,
      messages: [
        { type: "user", content: `Ma base : ${DB}, ma clé ${KEY}, mes fichiers dans ${HOME}/Documents` },
        { type: "tool", content: { cwd: `${HOME}/proj`, output: `OPENAI_API_KEY=${KEY}` } },
      ],
    };
    const ctx = buildReportContext(
      input({
        comment: `ça plante avec ${KEY}`,
        attachConversation: true,
        attachLogs: true,
        activeChat: planted_chat,
        session: { ...input().session, tabs: [tab] },
        gathered: { ...input().gathered, recentRuns: getRecentRuns() as unknown as Record<string, unknown>[] },
      }),
    );
    const body = buildReportBody(`ça plante avec ${KEY}`, { b64: "", kind: "none" }, ctx, {
      appVersion: "zvd_1", flavor: "public", os: null, osVersion: null, arch: "x86_64", url: `/?db=${encodeURIComponent(DB)}`,
    });
    const text = JSON.stringify(body);
    for (const secret of planted) expect(text).not.toContain(secret);
    expect(text).not.toContain("/home/anna");
    // The twin: what is not secret still reads.
    for (const kept of ["Migration postgres://anna:[redacted:secret]@db.internal:5432/app depuis ~/proj", "Ma base : ", "~/Documents", "select 1", "is world readable", "ça plante avec [redacted:secret]"])
      expect(text).toContain(JSON.stringify(kept).slice(1, -1));
    resetShellRoadForTests();
  });
});

describe("the capture's reduction", () => {
  // Bytes of a fake PNG: proportional to the pixel count.
  const encoder = (bytesPerPixel: number, seen: Array<[number, number]>) => async (w: number, h: number) => {
    seen.push([w, h]);
    return { bytes: w * h * bytesPerPixel, value: `${w}x${h}` };
  };
  it("scales a 3000 × 2000 capture to 2200 wide first and further only while too large", async () => {
    const seen: Array<[number, number]> = [];
    expect(await reduceWith(3000, 2000, encoder(0.2, seen))).toBe("2200x1467");
    expect(seen).toEqual([[2200, 1467]]);
    const more: Array<[number, number]> = [];
    expect(await reduceWith(3000, 2000, encoder(0.6, more))).toBe("1650x1100");
    expect(more).toEqual([[2200, 1467], [1650, 1100]]);
  });
  it("stops once the longest side is at most 800 pixels", async () => {
    const seen: Array<[number, number]> = [];
    expect(await reduceWith(3000, 2000, encoder(10, seen))).toBe("696x464");
    expect(seen.map(([w]) => w)).toEqual([2200, 1650, 1238, 928, 696]);
  });
});
