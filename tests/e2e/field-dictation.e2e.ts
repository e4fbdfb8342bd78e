// Dictation into a field other than the composer, in the real page: the voice key pressed in the
// settings' search field starts a dictation through the back end's file-fed capture and the
// transcription stand-in; the realtime text arrives at the caret, the batch lane and the model's
// reconciliation then replace it; a refused transcription shows its error in the indicator,
// which goes away on its own.
import { describe, expect, it } from 'vitest';
import { openSettings } from './harness';
import { freshAppEachTest, microphoneOf, scriptDictation, spokenSentence } from './rigs';

const KEY = 'zv-test-key-champ';

describe('dictation into any field of the main window', () => {
  const wav = spokenSentence('Bonjour, ceci est un essai de dictée pour le micro du logiciel.');
  const rig = freshAppEachTest({ signedIn: KEY });

  async function openSettingsField() {
    const page = await rig.start({
      env: microphoneOf(wav),
      beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('zentrova.perms.userConsented.microphone', '1')),
    });
    await openSettings(page, 'voice');
    const field = page.getByRole('dialog', { name: 'Réglages' }).getByRole('searchbox', { name: 'Rechercher un réglage' });
    await field.click();
    return field;
  }

  it('toggles a dictation with two short presses of the voice key; the text arrives at the caret, then the final text', { timeout: 90_000 }, async () => {
    scriptDictation(rig.api, { realtime: ['bonjour ceci est ', 'un essai'], batch: 'Bonjour ceci est un essai de dictée', reconciled: ['Bonjour ceci est ', 'un essai de dictée'] });
    const field = await openSettingsField();
    await rig.page.keyboard.press('Control+Space');
    await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
    // A short press started it and it keeps listening, with the halo on the field.
    await expect.poll(() => field.getAttribute('class'), { timeout: 5_000 }).toContain('dictation-target');
    await rig.page.keyboard.press('Control+Space');
    await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.manifestOk ?? null, { timeout: 10_000 }).not.toBeNull();
    await expect.poll(() => field.inputValue(), { timeout: 15_000 }).toBe('Bonjour ceci est un essai de dictée');
    expect(rig.api.transcribe.sessions).toHaveLength(1);
    expect(rig.api.posted('/ai/transcribe/batch')).toHaveLength(1);
    // Nothing went into the composer.
    expect(await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').inputValue()).toBe('');
  });

  it('shows a refused transcription in the indicator, which then goes away', { timeout: 90_000 }, async () => {
    // Every handshake of the realtime socket refused: five attempts, and five more for the replay
    // of the buffered audio, then the failure.
    for (let i = 0; i < 10; i++) rig.api.transcribe.script({ refuse: 429 });
    await openSettingsField();
    await rig.page.keyboard.press('Control+Space');
    const indicator = rig.page.locator('.global-dictation-indicator');
    await expect.poll(() => indicator.textContent(), { timeout: 20_000 }).toContain('⚠');
    await expect.poll(() => indicator.isHidden(), { timeout: 15_000 }).toBe(true);
  });
});
