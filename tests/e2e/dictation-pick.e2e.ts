// The pick key in the developer flavour: holding Ctrl+Alt+Space dictates into the composer through
// the back end's file-fed capture, and on release the "Alternatives" bubble lists each lane, their
// union and the reconciled text; Enter writes the highlighted choice in place of the raw text.
import { describe, expect, it } from 'vitest';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { microphoneOf, pageRig, spokenSentence } from './rigs';

const KEY = 'zv-test-key-pick';
const FINAL = 'Bonjour, ceci est un essai de dictée.';

describe('the pick key on the real page (developer flavour)', () => {
  const wav = spokenSentence('Bonjour, ceci est un essai de dictée pour le micro du logiciel.');
  const rig = pageRig({
    signedIn: KEY,
    env: { ...microphoneOf(wav), ZENTROVA_FLAVOR: 'developer' },
    browser: { fakeMicrophone: true },
    beforeStart: () => {
      rig.api.transcribe.script({ onEnd: [{ type: 'transcription.text.delta', text: 'bonjour ceci est ' }, { type: 'transcription.text.delta', text: 'un essai' }] });
      rig.api.setBatch({ text: FINAL });
      for (let i = 0; i < 4; i++) rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bonjour, ceci est ', 'un essai de dictée.'])) });
    },
  });

  it('holds to dictate, then Enter keeps the highlighted alternative', { timeout: 90_000 }, async () => {
    const field = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    const button = rig.page.locator('[aria-label="Zone de saisie chat"] button.btn-action');
    await field.click();
    await field.pressSequentially('Dit : ');
    await rig.page.keyboard.down('Control');
    await rig.page.keyboard.down('Alt');
    await rig.page.keyboard.down('Space');
    const bubble = rig.page.getByRole('region', { name: 'Alternatives de dictée multiple' });
    await expect.poll(() => bubble.count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => button.getAttribute('data-mic-state'), { timeout: 10_000 }).toBe('transcribing');
    await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 10_000 }).toBeGreaterThanOrEqual(3);
    // Held past the push-to-talk delay: the release ends the recording.
    await rig.page.keyboard.up('Space');
    await rig.page.keyboard.up('Alt');
    await rig.page.keyboard.up('Control');
    await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.manifestOk ?? null, { timeout: 10_000 }).not.toBeNull();
    expect(await bubble.locator('header strong').textContent()).toBe('Alternatives');
    const rowIds = () => bubble.locator('tr.source-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-row')));
    await expect.poll(async () => (await rowIds()).at(-1), { timeout: 20_000 }).toBe('final-llm');
    await expect.poll(() => bubble.locator('tr.source-row[data-row="final-llm"] .text').textContent(), { timeout: 20_000 }).toContain('dictée.');
    const ids = await rowIds();
    expect(ids.slice(0, 2)).toEqual(['voxtral-raw', 'voxtral-batch-raw']);
    expect(ids).toContain('stt-union');
    // The reconciliation went to the chat proxy once the lanes were in, under the dictation's cache key.
    const dictationId = new Map(rig.api.transcribe.sessions.at(-1)!.query).get('dictation_id');
    const final = rig.api.dictationRequests().at(-1)!;
    expect(final.json).toMatchObject({ prompt_purpose: 'dictation', conv_id: `stt-final-reconcile-${dictationId}` });
    expect(final.json.messages[0].content).toContain('[realtime] bonjour ceci est un essai');
    expect(final.json.messages[0].content).toContain(`[batch] ${FINAL}`);
    // Nothing recording any more: Enter takes the highlighted (final) row in place of the raw text.
    await expect.poll(() => bubble.locator('.spinner').count(), { timeout: 20_000 }).toBe(0);
    await rig.page.keyboard.press('Enter');
    await expect.poll(() => field.inputValue()).toBe(`Dit : ${FINAL}`);
    expect(await bubble.count()).toBe(0);
    // The pick's dictation ran no ordinary pipeline beside it: one plain batch call only.
    const plain = rig.api.posted('/ai/transcribe/batch').filter((r: any) => r.json.context_bias === undefined);
    expect(plain.map((r: any) => r.json.dictation_id)).toEqual([dictationId]);
  });
});
