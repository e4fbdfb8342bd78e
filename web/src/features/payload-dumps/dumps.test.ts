// The dump client against the maker-API stand-in, the neutral form of each provider family, and the
// exports' texts.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { DUMP_ROUTE_SUFFIX, DumpServiceError, latestDump, listDumps, readDump } from "./client";
import { conversationDumpMarkdown, exportConversationToHome, exportFileName, noDumpText } from "./conversationExport";
import { installFakeShell } from "$lib/testing/fakeShell";
import { dumpToMarkdown, providerCallsExport } from "./exports";
import { normalizeDump, usageOf } from "./normalize";

const json = (body: unknown, status = 200) => ({ status, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
const byConv = (conv: string) => `/admin-${DUMP_ROUTE_SUFFIX}/dump/by-conv/${encodeURIComponent(conv)}`;
const file = (name: string) => `/admin-${DUMP_ROUTE_SUFFIX}/dump/file/${encodeURIComponent(name)}`;

const anthropicDump = {
  status: "ok",
  started_at: "2026-12-15T10:00:00Z",
  duration_ms: 1234,
  context: { provider: "anthropic", conv_id: "conv-1", message_index: 2, iteration: 1 },
  request: {
    call_params: {
      model: "claude-x",
      system: [{ text: "Tu es utile." }, "Règles."],
      tools: [{ name: "read_file" }],
      messages: [
        { role: "user", content: "Lis le fichier\navec soin" },
        { role: "assistant", content: [{ type: "text", text: "Je lis." }, { type: "tool_use", name: "read_file", input: { path: "a.txt" } }] },
        { role: "user", content: [{ type: "tool_result", content: [{ text: "{\"ok\":1}" }] }, { type: "image", source: {} }] },
      ],
    },
    extra_headers: { authorization: "Bearer ***" },
  },
  normalized: { transport_kind: "sdk" },
  response: { text: "Fait ```bien```", usage: { input_tokens: 10, cache_read_input_tokens: 90, cache_creation_input_tokens: 5, output_tokens: 7 } },
};

describe("the dump client on the stand-in", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => (api = await startMakerApi({ port: 0, offline: true })));
  afterAll(async () => api?.close());

  it("reads the dump whose file name sorts last, with the maker key", async () => {
    api.queue(byConv("conv/1"), json({ dumps: [{ filename: "b-0002.json", date_dir: "2026-12-15" }, { filename: "b-0010.json", date_dir: "2026-12-15" }, { nope: 1 }] }));
    api.queue(file("b-0010.json"), json(anthropicDump));
    const latest = await latestDump("conv/1", { base: api.url, key: "key-9" });
    expect(latest?.path).toBe("2026-12-15/b-0010.json");
    expect(latest?.payload.context.conv_id).toBe("conv-1");
    const sent = api.requests.filter((r) => r.path.includes("/dump/")).map((r) => [r.path, r.headers.authorization]);
    expect(sent).toEqual([
      [byConv("conv/1"), "Bearer key-9"],
      [file("b-0010.json"), "Bearer key-9"],
    ]);
    api.queue(byConv("empty"), json({ dumps: [] }));
    expect(await latestDump("empty", { base: api.url, key: "k" })).toBeNull();
  });

  it("turns each failure into its reason and text", async () => {
    const cases: Array<[number, string, string]> = [
      [401, "unauthorized", "Authentification refusée"],
      [403, "forbidden", "Réservé aux is_internal_dev"],
      [503, "disabled", "Backend ne dump pas (KELVRA_DUMP_LLM_PAYLOAD=1 + ENVIRONMENT=local requis)"],
      [404, "not_found", "Dump introuvable"],
      [500, "transport", `HTTP 500 : ${"x".repeat(200)}`],
    ];
    for (const [status, reason, message] of cases) {
      api.queue(file("f.json"), { status, body: "x".repeat(300) });
      const err = await readDump("f.json", { base: api.url, key: "k" }).catch((e) => e);
      expect(err).toBeInstanceOf(DumpServiceError);
      expect([err.status, err.reason, err.message]).toEqual([status, reason, message]);
    }
    const noKey = await listDumps("c", { base: api.url, key: null }).catch((e) => e);
    expect([noKey.status, noKey.reason, noKey.message]).toEqual([401, "unauthorized", "Clé API K.Elvra absente"]);
    const down = await listDumps("c", { base: "http://127.0.0.1:9", key: "k" }).catch((e) => e);
    expect([down.status, down.reason]).toEqual([0, "transport"]);
    expect(down.message).toMatch(/^Échec réseau : /);
  });

  it("exports a conversation from its newest dump, or says none was found", async () => {
    api.queue(byConv("conv-1"), json({ dumps: [{ filename: "a.json", date_dir: "d" }] }));
    api.queue(file("a.json"), json(anthropicDump));
    const out = await conversationDumpMarkdown("conv-1", { base: api.url, key: "k" });
    expect(out.filename).toBe("a.json");
    expect(out.markdown).toContain("- source: `d/a.json`");
    api.queue(byConv("conv-2"), json({ dumps: [] }));
    await expect(conversationDumpMarkdown("conv-2", { base: api.url, key: "k" })).rejects.toThrow(noDumpText("conv-2"));
  });

  it("exports to the home folder's fixed file and says where, or fails without writing", async () => {
    const written: Record<string, string> = {};
    const shell = installFakeShell({
      "plugin:path|resolve_directory": () => "/home/u/",
      "plugin:fs|write_text_file": ({ path, contents }: { path: string; contents: string }) => void (written[path] = contents),
    });
    try {
      api.queue(byConv("conv-1"), json({ dumps: [{ filename: "a.json", date_dir: "d" }] }));
      api.queue(file("a.json"), json(anthropicDump));
      const line = await exportConversationToHome("conv-1", { base: api.url, key: "k" });
      expect(line).toBe("📤 Export → `/home/u/tcr_desktop_export.md` (source: **dump**) · debug: convId=conv-1 | DUMP_FOUND a.json");
      expect(written["/home/u/tcr_desktop_export.md"]).toContain("- source: `d/a.json`");
      api.queue(byConv("conv-3"), json({ dumps: [] }));
      await expect(exportConversationToHome("conv-3", { base: api.url, key: "k" })).rejects.toThrow(noDumpText("conv-3"));
      expect(Object.keys(written)).toEqual(["/home/u/tcr_desktop_export.md"]);
    } finally {
      shell.uninstall();
    }
  });
});

describe("the neutral form", () => {
  it("reads an Anthropic dump's system, tools, items and usage", () => {
    const n = normalizeDump(anthropicDump);
    expect([n.provider, n.model, n.convId, n.messageIndex, n.iteration, n.durationMs]).toEqual(["anthropic", "claude-x", "conv-1", 2, 1, 1234]);
    expect(n.systemMessage?.full).toBe("Tu es utile.\n\nRègles.");
    expect(n.messages.map((m) => [m.label, m.toolName ?? "", m.format, m.preview])).toEqual([
      ["U", "", "markdown", "Lis le fichier avec soin"],
      ["A", "", "markdown", "Je lis."],
      ["TU", "read_file", "json", '{   "path": "a.txt" }'],
      ["TR", "", "json", '{"ok":1}'],
      ["U", "", "json", "[image]"],
    ]);
    expect(n.usage).toEqual({ tokIn: 10, tokCr: 90, tokCw: 5, tokOut: 7 });
    expect(n.toolsHtml).toContain("read_file");
  });

  it("reads Responses, Gemini and chat-completions dumps", () => {
    const responses = normalizeDump({
      context: { provider: "openai-codex" },
      request: { call_params: { body: { model: "gpt-x", instructions: "Sois bref.", input: [{ role: "user", content: [{ type: "input_text", text: "Salut" }, { type: "input_image" }] }, { type: "function_call", name: "ls", arguments: "{}" }, { type: "function_call_output", output: "[1]" }] } } },
    });
    expect(responses.model).toBe("gpt-x");
    expect(responses.systemMessage?.full).toBe("Sois bref.");
    expect(responses.messages.map((m) => [m.label, m.preview])).toEqual([["U", "Salut"], ["U", "[image]"], ["TU", "{}"], ["TR", "[1]"]]);
    const gemini = normalizeDump({
      context: { provider: "gemini-native" },
      request: { call_params: { body: { systemInstruction: { parts: [{ text: "A" }, { text: "B" }] }, contents: [{ role: "model", parts: [{ thought: true, text: "hmm" }, { functionCall: { name: "f", args: { x: 1 } } }] }, { role: "user", parts: [{ functionResponse: { response: { y: 2 } } }] }] } } },
    });
    expect(gemini.systemMessage?.full).toBe("A\nB");
    expect(gemini.messages.map((m) => [m.label, m.toolName ?? "", m.full.replace(/\s+/g, "")])).toEqual([["A", "", "[thought]"], ["TU", "f", '{"x":1}'], ["TR", "", '{"y":2}']]);
    const chat = normalizeDump({
      context: { provider: "mistral" },
      request: { call_params: { model: "m", messages: [{ role: "system", content: "S" }, { role: "user", content: "q" }, { role: "assistant", content: "", tool_calls: [{ function: { name: "t", arguments: '{"a":1}' } }] }, { role: "tool", content: "r" }] } },
    });
    expect(chat.systemMessage?.full).toBe("S");
    expect(chat.messages.map((m) => [m.label, m.full])).toEqual([["U", "q"], ["A", ""], ["TU", '{"a":1}'], ["TR", "r"]]);
  });

  it("counts the usage figures of every family", () => {
    const cases: Array<[unknown, [number, number, number, number]]> = [
      [{ input_tokens: 1000, input_tokens_details: { cached_tokens: 800 }, output_tokens: 5 }, [200, 800, 0, 5]],
      [{ input_tokens: 100, cached_tokens: 30, input_tokens_details: { cached_tokens: 10 } }, [70, 30, 0, 0]],
      [{ prompt_tokens: 50, prompt_tokens_details: { cached_tokens: 60 }, completion_tokens: 3 }, [0, 60, 0, 3]],
      [{ promptTokenCount: 40, cachedContentTokenCount: 10, candidatesTokenCount: 2 }, [30, 10, 0, 2]],
      [null, [0, 0, 0, 0]],
    ];
    for (const [raw, figures] of cases) expect(Object.values(usageOf(raw))).toEqual(figures);
  });
});

describe("the exports", () => {
  it("writes one dump as Markdown", () => {
    const md = dumpToMarkdown(anthropicDump, "d/a.json");
    const head = md.split("\n").slice(0, 12);
    expect(head).toEqual([
      "# K.Elvra.Desktop — Conversation LLM (dump backend)",
      "",
      "- source: `d/a.json`",
      "- status: `ok`",
      "- provider: `anthropic`",
      "- model: `claude-x`",
      "- conv_id: `conv-1`",
      "- message_index: `2`",
      "- iteration: `1`",
      "- started_at: `2026-12-15T10:00:00Z`",
      "- duration_ms: `1234`",
      "",
    ]);
    expect(md).toContain("# messages (3)\n\n## [0] user\n```json\n\"Lis le fichier\\navec soin\"\n```");
    // A model's own fence cannot close the block around it.
    expect(md).toContain("# response\n````text\nFait ```bien```\n````");
    expect(md).toContain("## usage\n```json\n{");
    expect(md).toContain("# raw_dump\n````json\n{");
  });

  it("exports the provider calls in file-name order with the masked headers", () => {
    const out = JSON.parse(providerCallsExport([{ filename: "b.json", payload: anthropicDump }, { filename: "a.json", payload: { context: { provider: "p" } } }]));
    expect(out.map((r: any) => r.source)).toEqual(["a.json", "b.json"]);
    expect(out[1]).toMatchObject({ provider: "anthropic", message_index: 2, iteration: 1, transport: "sdk", extra_headers_masked: { authorization: "Bearer ***" } });
    expect(out[0].exactness).toMatch(/^Objet Python copié/);
  });

  it.each([
    ["0123456789abcdef", "google/gemini-2.5-flash", "2026-07-01T22:05:00Z", "kelvra-desktop-conv_2026-07-02_0005_01234567_google_gemini-2.5-flash.md"],
    ["abc", "claude-opus-4.1", "2026-01-15T09:07:00Z", "kelvra-desktop-conv_2026-01-15_1007_abc_claude-opus-4.1.md"],
    ["conv-1234-xyz", "gpt 5:mini@é/../x", "2026-12-31T23:59:00Z", "kelvra-desktop-conv_2027-01-01_0059_conv-123_gpt_5_mini___.._x.md"],
    ["c", "", "2026-03-29T01:30:00Z", "kelvra-desktop-conv_2026-03-29_0330_c_.md"],
  ])("names the export of %s with %j at %s in Paris time", (conv, model, at, name) => expect(exportFileName(conv, model, new Date(at))).toBe(name));
});
