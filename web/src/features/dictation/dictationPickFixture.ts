// The pick over a recorded clip, for page automation: the clip streamed in real time, given whole
// at its end, and the rows once every lane has answered.
import { localGet } from "./localPrefs";
import { reconciliationContextFromSettings } from "./dictationPick";
import { createPickSession, type PickRow } from "./dictationPickSession";
import { glossaryTerms, isBiasingEnabled } from "./sttProviderVoies";
import { runVoxtralPickFixtureRealtime } from "./voxtralSelftest";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function runPickFixture(pcmBase64: string, name: string) {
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
