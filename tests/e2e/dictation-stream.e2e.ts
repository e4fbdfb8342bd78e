// A dictation from the composer's microphone button in the real page, to the transcription stand-in:
// the back end's file-fed device plays a spoken WAV through the real capture commands, or, with
// native capture off, Chromium's fake microphone feeds the page's worklet. The stand-in receives the
// session record, the appends in order and a manifest equal to its own digest of the audio, and the
// main lane's text reaches the field, where the batch lane (over HTTP) and the model's
// reconciliation then replace it; the button shows the microphone's state on the way, the field
// wears the halo while listening, the reworked words are highlighted over it, the park journal holds
// the dictation's records and the side panel's dictation view opens.
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { freshAppEachTest, microphoneOf, scriptDictation, spokenSentence } from './rigs';

const KEY = 'zv-test-key-dictee';

describe('a dictation streamed from the composer', () => {
  const wav = spokenSentence('Bonjour, ceci est un essai de dictée pour le micro du logiciel.');
  const rig = freshAppEachTest({ signedIn: KEY, browser: { fakeMicrophone: true } });

  const open = async (storage: Record<string, string>) => {
    scriptDictation(rig.api, { realtime: ['bonjour ceci est ', 'un essai'], batch: 'Bonjour, ceci est un essai de dictée.', reconciled: ['Bonjour, ceci est ', 'un essai de dictée.'] });
    const page = await rig.start({
      env: microphoneOf(wav),
      beforeLoad: (p) => p.addInitScript((entries) => entries.forEach(([k, v]) => localStorage.setItem(k, v)), Object.entries(storage)),
    });
    return page.locator('[aria-label="Zone de saisie chat"] button.btn-action');
  };

  const dictate = async (button: ReturnType<Page['locator']>) => {
    const seen = new Set<string>();
    const field = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    const watch = setInterval(() => {
      void button.getAttribute('data-mic-state').then((s) => s && seen.add(s)).catch(() => {});
      void field.getAttribute('class').then((c) => c?.split(/\s+/).forEach((k) => seen.add('class:' + k))).catch(() => {});
    }, 20);
    try {
      await button.and(rig.page.getByRole('button', { name: 'Démarrer la dictée' })).click();
      await expect.poll(() => button.getAttribute('data-mic-state'), { timeout: 10_000 }).toBe('transcribing');
      await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 10_000 }).toBeGreaterThanOrEqual(3);
      await button.and(rig.page.getByRole('button', { name: 'Arrêter la dictée' })).click();
      await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.manifestOk ?? null, { timeout: 10_000 }).not.toBeNull();
      await expect.poll(() => button.getAttribute('data-mic-state'), { timeout: 10_000 }).toMatch(/^(warm|idle)$/);
    } finally {
      clearInterval(watch);
    }
    return seen;
  };

  const checkSession = () => {
    expect(rig.api.transcribe.sessions).toHaveLength(1);
    const session = rig.api.transcribe.sessions[0]!;
    expect(session.query[0]).toEqual(['api_key', KEY]);
    const records = session.records;
    expect(records[0]).toMatchObject({ type: 'session.update', session: { input_audio_format: 'pcm16' } });
    const appends = records.filter((r) => r.type === 'input_audio_buffer.append');
    expect(appends.map((a) => a.seq)).toEqual(appends.map((_, i) => i));
    expect(session.missingSeq).toEqual([]);
    expect(session.mismatches).toEqual([]);
    const end = records.at(-1);
    expect(end.type).toBe('session.end');
    expect(end.audio_integrity).toMatchObject({ chunks: appends.length, bytes: session.bytes, sha256: rig.api.transcribe.receivedSha256(session) });
    expect(session.manifestOk).toBe(true);
    return appends;
  };

  it('through the back end capture of the spoken file', { timeout: 90_000 }, async () => {
    const button = await open({});
    const seen = await dictate(button);
    const appends = checkSession();
    // Full 320 ms chunks of the file, some of them loud.
    expect(appends.slice(0, -1).every((a) => a.bytes === 10240)).toBe(true);
    const loud = appends.some((a) => {
      const pcm = Buffer.from(a.audio, 'base64');
      for (let i = 0; i + 1 < pcm.length; i += 2) if (Math.abs(pcm.readInt16LE(i)) > 2000) return true;
      return false;
    });
    expect(loud).toBe(true);
    expect(seen.has('transcribing')).toBe(true);
    // The realtime text, then the batch lane and the reconciliation put in its place.
    await expect.poll(() => rig.page.locator('[aria-label="Zone de saisie chat"] textarea').inputValue(), { timeout: 15_000 }).toBe('Bonjour, ceci est un essai de dictée.');
    const dictationId = new Map(rig.api.transcribe.sessions[0]!.query).get('dictation_id');
    const [batch] = rig.api.posted('/ai/transcribe/batch');
    expect(batch!.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(batch!.json).toMatchObject({ sample_rate: 16000, language: 'fr', dictation_id: dictationId });
    const sent = Buffer.concat(appends.map((a) => Buffer.from(a.audio, 'base64')));
    expect(Buffer.from(batch!.json.pcm16_b64, 'base64').equals(sent)).toBe(true);
    const [pick] = rig.api.dictationRequests();
    expect(pick!.json).toMatchObject({ model: 'mistral-small-latest', temperature: 0.1, conv_id: `stt-final-reconcile-${dictationId}`, prompt_purpose: 'dictation' });
    expect(pick!.json.messages[0].content).toContain('[realtime] bonjour ceci est un essai\n[batch] Bonjour, ceci est un essai de dictée.');
    // The halo while listening, then the reworked words over the field, gone at the first keystroke.
    expect(seen.has('class:ke-dictation-halo')).toBe(true);
    expect(seen.has('class:dictating')).toBe(true);
    const reworked = rig.page.locator('.dictation-target-mirror .dictation-reworked');
    await expect.poll(async () => (await reworked.allTextContents()).join('|'), { timeout: 5_000 }).toContain('dictée.');
    const field = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    await field.press('End');
    await field.pressSequentially('!');
    await expect.poll(() => rig.page.locator('.dictation-target-mirror').count()).toBe(0);
    // One started and one finished record for this dictation.
    const journal = join(rig.app.home, '.kelvra', 'park-events.jsonl');
    const park = (name: string) =>
      existsSync(journal)
        ? readFileSync(journal, 'utf8').split('\n').filter((l) => l.includes(`"${name}"`)).map((l) => JSON.parse(l)).filter((e) => e.event === name)
        : [];
    await expect.poll(() => park('dictation_finished').length, { timeout: 5_000 }).toBe(1);
    const fields = (e: any) => ({ ...e, ...(e.detail ?? {}) });
    expect(fields(park('dictation_started')[0])).toMatchObject({ dictation_id: dictationId, engine: 'voxtral', conv_id: null });
    expect(fields(park('dictation_capture_closed')[0])).toMatchObject({ dictation_id: dictationId, stop_trigger: 'user_release' });
    expect(fields(park('dictation_finished')[0])).toMatchObject({ dictation_id: dictationId, verdict: 'ok', stop_reason: 'completed', replay_used: false });
    // The dictation view of the side panel; its stores stay empty without the automation bridge.
    await rig.page.keyboard.press('Control+Shift+P');
    const aside = rig.page.getByRole('complementary', { name: 'Panneau latéral' });
    await aside.getByRole('tab', { name: 'Dictées' }).click();
    await expect.poll(() => aside.getByRole('region', { name: 'Frise dictées' }).textContent(), { timeout: 10_000 }).toContain("Aucune dictée mesurée pour l'instant.");
    expect(await aside.getByRole('region', { name: 'Audit 3 sources' }).textContent()).toContain('0 déclenchements · 0 affichés');
  });

  it("through the web view's microphone when native capture is off", { timeout: 90_000 }, async () => {
    const button = await open({ 'zentrova.nativeCapture': '0' });
    const seen = await dictate(button);
    checkSession();
    expect(seen.has('transcribing')).toBe(true);
  });

  it('a dictated patch taken back with the undo key and put back with redo, its sources shown above the composer', { timeout: 90_000 }, async () => {
    const button = await open({});
    const field = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    await field.click();
    await field.pressSequentially('Note : ');
    // With text in the field the button sends: the voice key starts and stops the dictation.
    await rig.page.keyboard.press('Control+Space');
    await expect.poll(() => button.getAttribute('data-mic-state'), { timeout: 10_000 }).toBe('transcribing');
    await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 10_000 }).toBeGreaterThanOrEqual(3);
    await rig.page.keyboard.press('Control+Space');
    await expect.poll(() => field.inputValue(), { timeout: 15_000 }).toBe('Note : Bonjour, ceci est un essai de dictée.');
    // The bubble lists the lanes, their union and the final row.
    const bubble = rig.page.getByRole('region', { name: 'Sources de la dictée' });
    const rowIds = () => bubble.locator('tr.source-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-row')));
    await expect.poll(async () => (await rowIds()).slice(-2), { timeout: 10_000 }).toEqual(['stt-union', 'final-llm']);
    const ids = await rowIds();
    expect(ids[0]).toBe('voxtral-raw');
    expect(ids).toContain('voxtral-batch-raw');
    expect(await bubble.locator('header strong').textContent()).toBe('Sources');
    await field.focus();
    await rig.page.keyboard.press('Control+z');
    await expect.poll(() => field.inputValue()).toBe('Note : bonjour ceci est un essai');
    expect(await bubble.count()).toBe(0);
    await rig.page.keyboard.press('Control+y');
    await expect.poll(() => field.inputValue()).toBe('Note : Bonjour, ceci est un essai de dictée.');
  });
});
