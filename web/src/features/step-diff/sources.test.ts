// A variant's column: the stored messages as entries, a dump's entries with the store's measures
// attached or the reason they are not, the terminal calls, and the bench run's files.
import { describe, expect, it } from "vitest";
import { normalizeDump } from "$features/payload-dumps";
import { appendTerminalCalls, attachMeasures, dumpEntries, loadDiffSource, prettyArguments, storeEntries, type StoreMessage } from "./sources";
import { decisionFileName, findBenchRun, orderRuns, readJudgements, readerLabel, waitForReaderAnswer, type BenchIo, type ReaderState } from "./bench";
import { mergeExchangeSources, mergeExchangesHost } from "./mergeHost";

const usage = { tok_in: 10, tok_cr: 5, tok_cw: 1, tok_out: 7, reasoning_tokens: 3 };
const tool = (name: string, command: string, result: unknown = "ok", status = "done"): StoreMessage => ({ type: "tool", toolEvent: { name, input: { command }, result, status } });

describe("stored messages as entries", () => {
  it("skips display-only and ephemeral notes, passes a textless round's measures to its call", () => {
    const entries = storeEntries([
      { type: "user", content: "Répare" },
      { type: "assistant", content: "", usage, roundDurationMs: 900, costUsd: 0.02 },
      tool("run_bash", "ls"),
      { type: "assistant", content: "note", displayOnly: true },
      { type: "system", content: "avis", ephemeral: true },
      { type: "assistant", content: "Fini.", roundDurationMs: 0 },
      { type: "system", content: "Rappel" },
    ]);
    expect(entries.map((e) => [e.role, e.text])).toEqual([
      ["user", "Répare"],
      ["tool_use", '{\n  "command": "ls"\n}'],
      ["tool_result", "ok"],
      ["assistant", "Fini."],
      ["user", "Rappel"],
    ]);
    expect(entries[1]!.meta).toEqual({ durationMs: 900, tokensIn: 16, tokensOut: 10, costCents: 2 });
  });

  it.each([
    ['{"a":1}', '{\n  "a": 1\n}'],
    [JSON.stringify('{"a":1}'), '{\n  "a": 1\n}'],
    ["pas du json", "pas du json"],
    [{ b: [1] }, '{\n  "b": [\n    1\n  ]\n}'],
  ])("arguments %j read as pretty JSON", (args, text) => expect(prettyArguments(args)).toBe(text));
});

const anthropicDump = (messages: unknown[], response = "") =>
  normalizeDump({
    context: { provider: "anthropic", conv_id: "c1" },
    request: { call_params: { model: "claude-x", system: "Tu es utile.", tools: [{ name: "run_bash" }], messages } },
    response: { text: response },
  });

describe("a dump's entries and the store's measures", () => {
  const messages = [
    { role: "user", content: "Répare" },
    { role: "assistant", content: [{ type: "text", text: "Je lis." }, { type: "tool_use", id: "t1", name: "run_bash", input: { command: "ls" } }] },
    { role: "user", content: [{ type: "tool_result", tool_use_id: "t1", content: "a.ts" }] },
    { role: "user", content: "   " },
  ];
  const store: StoreMessage[] = [
    { type: "user", content: "Répare" },
    { type: "assistant", content: "Je lis.", usage, roundDurationMs: 1200 },
    tool("run_bash", "ls", "a.ts"),
    { type: "assistant", content: "C'est fait.", roundDurationMs: 800 },
  ];

  it("lists system, tools, the messages without blank ones, results named after their call, then the response", () => {
    const entries = dumpEntries(anthropicDump(messages, "C'est fait."));
    expect(entries.map((e) => `${e.role}:${e.toolName ?? ""}`)).toEqual(["system:", "tools:", "user:", "assistant:", "tool_use:run_bash", "tool_result:run_bash", "assistant:"]);
  });

  it("attaches each store round to the dump's matching entry", () => {
    const entries = dumpEntries(anthropicDump(messages, "C'est fait."));
    expect(attachMeasures(entries, store, true)).toBeNull();
    expect(entries.filter((e) => e.meta).map((e) => [e.text, e.meta!.durationMs])).toEqual([
      ["Je lis.", 1200],
      ["C'est fait.", 800],
    ]);
  });

  it.each([
    ["a store round more while the dump has no response is dropped", store, false, null],
    ["different round counts", [...store, { type: "assistant", content: "x", roundDurationMs: 5 }], true, "mesures masquées : 3 rounds au store, 2 au dump"],
    ["different tools", [store[0]!, store[1]!, tool("read_file", "ls"), store[3]!], true, "mesures masquées : outils différents au round 1"],
    ["different text", [store[0]!, { ...store[1]!, content: "Autre." }, store[2]!, store[3]!], true, "mesures masquées : texte différent au round 1"],
  ] as const)("%s", (_name, rounds, withResponse, note) => {
    const entries = dumpEntries(anthropicDump(messages, withResponse ? "C'est fait." : ""));
    expect(attachMeasures(entries, rounds as StoreMessage[], withResponse)).toBe(note);
  });

  it("appends the store's extra calls, pending ones anchored on the repair state's phase", () => {
    const entries = dumpEntries(anthropicDump(messages));
    const more = [...store, tool("run_bash", "cat b.ts", "b"), tool("run_bash", "python3 .kelvra/ke-fix-step.py start 3", null, "running")];
    expect(appendTerminalCalls(entries, more, { phase: "3", at: "10:00:00" })).toEqual({ note: null, added: 2 });
    const last = entries.at(-1)!;
    expect([last.role, last.pending, last.anchor]).toEqual(["tool_use", true, { step: "3", at: "10:00:00" }]);
    expect(entries.at(-2)).toMatchObject({ role: "tool_result", text: "b" });
    const other = dumpEntries(anthropicDump(messages));
    expect(appendTerminalCalls(other, [tool("read_file", "x"), tool("run_bash", "y")], null).note).toBe("appels terminaux non repris : outils du store ≠ dump");
  });
});

describe("the bench run", () => {
  it("orders runs by the stamp closing their name, newest first, then by name", () => {
    expect(orderRuns(["x-1", "bench-a-20250101-0930", "bench-b-20250101-093001", "bench-c-20241231-235959", "bench-z", "bench-y"])).toEqual([
      "bench-b-20250101-093001",
      "bench-a-20250101-0930",
      "bench-c-20241231-235959",
      "bench-z",
      "bench-y",
    ]);
  });

  const io = (files: Record<string, string>, dirs: string[]): BenchIo => ({
    listDir: async () => dirs.map((name) => ({ name, isDirectory: true })),
    readText: async (p) => {
      if (!(p in files)) throw new Error(`absent: ${p}`);
      return files[p]!;
    },
    writeText: async () => {},
    exists: async (p) => p in files,
  });

  it("takes the newest run holding every shown conversation, reading manifest.json without result.json", async () => {
    const bench = io(
      {
        "/r/bench-new-20250102-1000/result.json": JSON.stringify({ rows: [{ conv_id: "c1" }] }),
        "/r/bench-old-20250101-1000/manifest.json": JSON.stringify({ rows: [{ conv_id: "c1" }, { conv_id: "c2" }] }),
        "/r/bench-old-20250101-1000/ecarts-jugements.json": JSON.stringify({ jugements: [{ rangee: "1#1/1/a1", verdict: "equivalent", empreintes: {} }, { rangee: 3 }] }),
      },
      ["bench-old-20250101-1000", "bench-new-20250102-1000"],
    );
    expect(await findBenchRun(bench, "/r", ["c1", "c2", ""])).toBe("bench-old-20250101-1000");
    expect(await findBenchRun(bench, "/r", ["c3"])).toBeNull();
    expect([...(await readJudgements(bench, "/r/bench-old-20250101-1000")).keys()]).toEqual(["1#1/1/a1"]);
    expect((await readJudgements(bench, "/r/none")).size).toBe(0);
  });

  const state = (statut: string, restants: number | null, items: Array<Partial<ReaderState["items"][number]>> = []): ReaderState => ({
    statut,
    at: null,
    restants,
    detail: "",
    items: items.map((i, n) => ({ n, etat: "noté", valide: false, quoi: "", pourquoi: "", ids: [], ...i })),
  });
  it.each([
    [null, 0, "🔎 lecteur", false],
    [state("demande", null), 0, "🔎 demandé…", true],
    [state("en cours", null), 0, "🔎 lecteur…", true],
    [state("erreur", null), 0, "🔎 erreur", false],
    [state("fini", 2), 1, "🔎 2 à traiter", false],
    [state("fini", 0), 3, "🔎 3 à traiter · bilan ancien", false],
    [state("fini", 0, [{ etat: "jugé divergent" }, { etat: "jugé divergent" }]), 0, "🔎 tout traité · 2 divergents", false],
    [state("fini", 0, [{ etat: "proposé", valide: true }]), 0, "🔎 tout validé", false],
  ] as const)("reader %j with %i rows to treat reads %s", (s, ne, text, disabled) => expect(readerLabel(s, ne)).toEqual({ text, disabled }));
});

describe("a held request as a column", () => {
  it("shows what the held round will send, the part the model has not seen dashed", async () => {
    const src = await loadDiffSource({
      label: "B",
      model: "panel-model",
      convId: "conv-b",
      messages: [],
      state: null,
      pending: {
        model: "claude-x",
        system: "Système.",
        userContext: "Mémoire.",
        tools: [{ name: "run_bash" }],
        messages: [
          { role: "user", content: "Répare" },
          { role: "assistant", content: [{ type: "tool_use", id: "t1", name: "run_bash", input: { command: "ls" } }] },
          { role: "user", content: [{ type: "tool_result", tool_use_id: "t1", content: "a.txt" }] },
        ],
      },
    });
    expect([src.source, src.model, src.detail]).toEqual(["request", "claude-x", "requête tenue avant envoi"]);
    expect(src.entries.map((e) => [e.role, !!e.unsent])).toEqual([
      ["system", false],
      ["tools", false],
      ["user", false],
      ["tool_use", false],
      ["tool_result", true],
    ]);
    expect(src.entries[0]!.text).toBe("Système.\n\nMémoire.");
  });
});

describe("the reader's decision files", () => {
  it.each([
    ["ab12cd34", 3, "decision-ab12cd34.json"],
    [undefined, 3, "decision-3.json"],
    ["../x", 4, "decision-4.json"],
    ["a/b", 5, "decision-5.json"],
    ["", 6, "decision-6.json"],
  ])("key %j of item %d names %s", (cle, n, name) => expect(decisionFileName(cle, n)).toBe(name));

  it("waits in 2 s steps for the reader's state to move, for at most 60 s", async () => {
    const states = [{ statut: "en cours", at: "t1" }, { statut: "en cours", at: "t1" }, { statut: "fini", at: "t2" }];
    let reads = 0;
    const io: BenchIo = {
      listDir: async () => [],
      exists: async () => false,
      writeText: async () => {},
      readText: async () => JSON.stringify(states[Math.min(reads++, 2)]),
    };
    const slept: number[] = [];
    const sleep = async (ms: number) => void slept.push(ms);
    expect((await waitForReaderAnswer(io, "/run", "t1", sleep))?.at).toBe("t2");
    expect(slept).toEqual([2000, 2000, 2000]);
    slept.length = 0;
    const still: BenchIo = { ...io, readText: async () => JSON.stringify({ statut: "fini", at: "t1" }) };
    await waitForReaderAnswer(still, "/run", "t1", sleep);
    expect(slept.length).toBe(30);
  });
});

describe("the dictation merge as a host", () => {
  it("gives one column per exchange with its duration and cost, answers open at start", async () => {
    const exchanges = [
      { model: "m1", role: "final", systemPrompt: "Sys", userMessage: "brut", assistantResponse: "Propre.", durationMs: 420, costEur: 0.0012 },
      { model: "m2", systemPrompt: "", userMessage: "brut", assistantResponse: "Propre !" },
    ];
    const [a, b] = mergeExchangeSources(exchanges);
    expect([a!.label, a!.model, a!.entries.map((e) => e.role), a!.entries[2]!.meta]).toEqual(["A", "m1", ["system", "user", "assistant"], { durationMs: 420, costCents: 0.12 }]);
    expect([b!.label, b!.entries.map((e) => e.role), b!.entries[1]!.meta]).toEqual(["B", ["user", "assistant"], undefined]);
    const host = mergeExchangesHost(exchanges);
    expect([host.openRoles, host.convIds(), (await host.load()).length]).toEqual([["assistant"], [], 2]);
  });

  it("shows a failed exchange's error in place of its answer", () => {
    const [failed] = mergeExchangeSources([{ model: "m", systemPrompt: "", userMessage: "brut", assistantResponse: "", status: "error", error: "HTTP 502" }]);
    expect(failed!.entries.at(-1)!.text).toBe("✕ HTTP 502");
  });
});
