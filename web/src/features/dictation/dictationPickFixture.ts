// The pick over a recorded clip, for page automation: the clip streamed in real time, given whole
// at its end, and the rows once every lane has answered.
import { localGet, glossaryTerms, isBiasingEnabled, type ResolutionWithCosts } from "$features/dictation-door";
import { prewarmDictationCalls, reconciliationContextFromSettings } from "./dictationPick";
import { createDictationPipeline, type PipelineUpdate } from "./dictationPipeline";
import { createPickSession, type PickRow } from "./dictationPickSession";
import { runVoxtralPickFixtureRealtime } from "./voxtralSelftest";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function runPickFixture(pcmBase64: string, name: string) {
  if (localGet("zentrova.dictation.fixtureNormalUnion")) return runNormalUnionFixture(pcmBase64, name);
  let rows: PickRow[] = [];
  const ctx = reconciliationContextFromSettings();
  const fanoutModels = localGet("zentrova.dictation.fixtureFanoutModels");
  const pick = createPickSession({
    dictationId: "fixture-" + Date.now(),
    glossary: glossaryTerms().join(", ") || ctx.glossary,
    cleanupContext: ctx.instructions,
    finalPrompt: ctx.finalSystemPrompt,
    biasingEnabled: isBiasingEnabled(),
    interim: localGet("zentrova.dictationPick.fixtureLlmTiers") === "1",
    fanout: { enabled: !!fanoutModels?.trim(), models: fanoutModels },
    onChange: (r) => (rows = r),
  });
  const chunks: ArrayBuffer[] = [];
  try {
    const rt = await runVoxtralPickFixtureRealtime(
      pcmBase64,
      (text) => pick.setLivePreview(text),
      (frame) => {
        chunks.push(frame);
        pick.pushLocalFrame(new Int16Array(frame));
      },
      () => pick.onClip(chunks, performance.now()),
    );
    pick.onBrutFinal(rt.transcript);
    for (let waited = 0; waited < 75_000; waited += 250) {
      if (rows.length && rows.some((r) => r.id === "final-llm") && !rows.some((r) => r.status === "running" || r.status === "pending")) break;
      await sleep(250);
    }
    const union = rows.find((r) => r.id === "stt-union");
    return {
      open: true,
      fixture: name,
      rows: rows.map((r) => ({ id: r.id, stt: r.stt ?? r.label, status: r.status, ms: r.ms, text: r.text })),
      union: { present: !!union, text: union?.text ?? "", recovered_note: union?.note ?? "" },
    };
  } finally {
    pick.dispose();
  }
}

/** The composer's normal dictation over a recorded clip: the same pipeline, without a field. */
export async function runNormalUnionFixture(pcmBase64: string, name: string) {
  await prewarmDictationCalls().catch(() => {});
  const fanoutModels = localGet("zentrova.dictation.fixtureFanoutModels")?.trim() || null;
  const cachedModels = localGet("zentrova.dictation.fixtureCachedLlm")?.trim() || null;
  let resolution: ResolutionWithCosts | null = null;
  let last: PipelineUpdate | null = null;
  const pipeline = createDictationPipeline({
    dictationId: "fixture-normal-" + Date.now(),
    fanoutOverrides: fanoutModels || cachedModels ? { enabled: !!fanoutModels, models: fanoutModels ?? "", cachedEnabled: !!cachedModels, cachedModels } : null,
    sink: {
      readText: () => null,
      takeRange: () => null,
      isConsumed: () => true,
      replaceRange: () => false,
      separateBoundaries: true,
      onUpdate: (u) => (last = u as PipelineUpdate),
    },
    onResolved: (r) => (resolution = r),
  });
  const chunks: ArrayBuffer[] = [];
  let realtimeOk = false;
  try {
    const rt = await runVoxtralPickFixtureRealtime(
      pcmBase64,
      (text) => pipeline.onRealtimePreview(text),
      (frame) => {
        chunks.push(frame);
        pipeline.pushLocalFrame(new Int16Array(frame));
      },
      () => pipeline.onClip(chunks, performance.now()),
    );
    realtimeOk = !!rt.transcript.trim();
    pipeline.onBrutFinal(rt.transcript);
    for (let waited = 0; waited < 50_000 && !resolution; waited += 250) await sleep(250);
    const r = resolution as ResolutionWithCosts | null;
    const u = last as PipelineUpdate | null;
    return {
      open: true,
      fixture: name,
      rows: [],
      normal_union: r ? { text: r.text, source: r.source, union_text: u?.unionText ?? "", note: r.note ?? "" } : null,
      realtime_ok: realtimeOk,
    };
  } finally {
    pipeline.dispose();
  }
}
