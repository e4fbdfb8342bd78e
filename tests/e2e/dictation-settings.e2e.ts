// The settings' dictation section in the real page: opening it brings the mode back to quality,
// and turning the dictation window on registers the global shortcut with the real back end, whose
// answer (or refusal, on a display without a system shortcut service) the section shows.
import { describe, expect, it } from 'vitest';
import { openSettings } from './harness';
import { KEY } from './agentPage';
import { freshAppEachTest } from './rigs';

describe('the dictation settings', () => {
  const rig = freshAppEachTest();

  it('opens in quality mode and registers the dictation shortcut when the window is turned on', async () => {
    const accels: unknown[] = [];
    const page = await rig.start({
      beforeLoad: async (p) => {
        // The user left the dictation in economy mode (union off) in an earlier run.
        await p.addInitScript(() => localStorage.setItem('zentrova.dictation.unionEnabled', 'false'));
        p.on('request', (r) => {
          if (r.method() === 'POST' && r.url().endsWith('/set_global_dictation_shortcut')) accels.push(JSON.parse(r.postData() ?? '{}').accel);
        });
      },
    });
    await page.evaluate(() => {
      const w = window as unknown as { shortcutResults: unknown[] };
      w.shortcutResults = [];
      window.addEventListener('zentrova:global-dictation-shortcut-result', (e) => w.shortcutResults.push((e as CustomEvent).detail));
      // Opened on another category: the opening alone brings the mode back.
      window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'general' } }));
    });
    const dialog = page.getByRole('dialog', { name: 'Réglages' });
    await expect.poll(() => dialog.isVisible(), { timeout: 10_000 }).toBe(true);
    await dialog.locator('[data-settings-category="dictation"]').click();
    await expect.poll(() => dialog.getByRole('radio', { name: 'Qualité' }).isChecked(), { timeout: 10_000 }).toBe(true);
    expect(accels).toEqual([]);
    await dialog.getByText('Fenêtre de dictée sur').click();
    // Ctrl and the physical key right of P, as the system's shortcut service names it.
    await expect.poll(() => accels, { timeout: 10_000 }).toEqual(['CommandOrControl+BracketRight']);
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { shortcutResults: unknown[] }).shortcutResults.length), { timeout: 10_000 })
      .toBe(1);
    const [result] = (await page.evaluate(() => (window as unknown as { shortcutResults: unknown[] }).shortcutResults)) as { ok: boolean; error: string | null }[];
    if (result!.ok) await expect.poll(() => dialog.locator('[data-shortcut-error]').count()).toBe(0);
    else await expect.poll(() => dialog.locator('[data-shortcut-error]').textContent()).toBe(result!.error);
    await expect.poll(() => dialog.getByRole('table', { name: 'Actions de sortie' }).isVisible()).toBe(true);

    // The section's help texts, each behind its card's "ⓘ".
    const helps: Array<[string, string, string]> = [
      [
        'Fenêtre de dictée sur',
        'Actions de sortie',
        'Une colonne par geste de sortie ; ⇧ remplace le jeu de base. « Coller sans copier » restaure le presse-papier. Le collage automatique demande l\'autorisation Accessibilité de macOS, une fois. Colonne vide = revenir sans rien faire.',
      ],
      ['Micro chaud au focus de la saisie', 'Pourquoi ce réglage', "Le micro reste ouvert dès le focus de la saisie : la dictée démarre sans délai, mais l'indicateur micro du système reste allumé."],
      [
        'Vocabulaire',
        'Pourquoi ce réglage',
        'Noms propres, jargon et sigles que la dictée écorche. Chaque terme oriente la reconnaissance vocale (voie « Vx batch+biais ») ET sert de glossaire au retraitement. Entrée ou virgule pour ajouter ; un terme = un mot ou une expression exacte ; la casse est reproduite telle quelle (« Velmora », pas « velmora »).',
      ],
    ];
    for (const [card, label, text] of helps) {
      const info = dialog.locator('.card', { hasText: card }).getByRole('button', { name: label });
      // A scroll closes the bubble: the button is brought into view before the click.
      await info.scrollIntoViewIfNeeded();
      await info.click();
      await expect.poll(async () => (await page.getByRole('note').textContent())?.trim()).toBe(text);
      await info.click();
      await expect.poll(() => page.getByRole('note').count()).toBe(0);
    }
  });

  it("shows the server's dictation balance in the account section and the microphone's label", async () => {
    rig.api.queue('/ai/transcribe/quota', { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ remaining_seconds: 200, window_resets_at: '2026-11-05T08:00:00Z' }) });
    const page = await rig.start({ signedIn: true });
    await openSettings(page, 'general');
    const dialog = page.getByRole('dialog', { name: 'Réglages' });
    await expect.poll(() => dialog.locator('[data-dictation-balance]').textContent(), { timeout: 10_000 }).toBe('dictée 3 min 20 s · reset 05/11');
    const quota = rig.api.requests.find((r: any) => r.path === '/ai/transcribe/quota')!;
    expect([quota.headers.authorization, quota.headers['x-api-key']]).toEqual([`Bearer ${KEY}`, KEY]);
    await expect.poll(() => page.locator('button.status-mic').getAttribute('aria-label')).toMatch(/ — solde 3 min 20 s · reset 05\/11$/);
  });
});
