// The page's account surface on the real executable: a key typed in the dialog is checked with
// the maker server before it is kept, the catalogue it serves fills the model menu, and the
// settings' "Se connecter" signs in through the back end.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openSettings } from './harness';
import { freshAppEachTest } from './rigs';

const CATALOGUE = JSON.stringify({
  models: [
    { id: 'mod-alpha', display_name: 'Modèle Alpha', provider: 'Claude' },
    { id: 'mod-beta', display_name: 'Modèle Bêta', provider: 'Mistral' },
  ],
  capabilities: { codex_access: false },
});

describe('the account surface of the page', () => {
  const rig = freshAppEachTest();

  const composer = (page: Page) => page.locator('[aria-label="Zone de saisie chat"] textarea').first();
  const probes = () => rig.api.requests.filter((r: any) => r.path === '/ai/models');

  it('refuses a key the server rejects, then sends the held message with the accepted one', { timeout: 90_000 }, async () => {
    const page = await rig.start();
    await composer(page).fill('Bonjour');
    await composer(page).press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor({ timeout: 10_000 });

    rig.api.queue('/ai/models', { status: 401, body: '{}' });
    await dialog.locator('input[type="password"]').fill('zk-refusee-0001');
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await expect.poll(() => dialog.innerText(), { timeout: 10_000 }).toContain('Clé API refusée. Vérifie la clé et réessaie.');
    expect(rig.api.chatRequests()).toHaveLength(0);

    rig.api.queue('/ai/models', { status: 200, body: CATALOGUE });
    rig.api.queue('/ai/models', { status: 200, body: CATALOGUE });
    await dialog.locator('input[type="password"]').fill('zk-acceptee-0002');
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await expect.poll(() => rig.api.chatRequests().length, { timeout: 20_000 }).toBeGreaterThan(0);
    expect(rig.api.chatRequests()[0]!.headers.authorization).toBe('Bearer zk-acceptee-0002');
    expect(await dialog.count()).toBe(0);
    expect(probes().map((r: any) => r.headers.authorization).slice(0, 2)).toEqual(['Bearer zk-refusee-0001', 'Bearer zk-acceptee-0002']);
    const stored = await page.evaluate(() => JSON.stringify(localStorage));
    expect(stored).not.toContain('zk-acceptee-0002');
    expect(stored).not.toContain('zk-refusee-0001');
  });

  it('asks who is signed in each time the dialog opens, and closes it on a click outside', { timeout: 90_000 }, async () => {
    const statusAsks: number[] = [];
    const page = await rig.start({
      beforeLoad: (p) =>
        p.on('request', (r) => {
          if (r.method() === 'POST' && r.url().endsWith('/kelvra_account_status')) statusAsks.push(Date.now());
        }),
    });
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    for (let round = 1; round <= 2; round++) {
      const before = statusAsks.length;
      await composer(page).fill('Bonjour');
      await composer(page).press('Enter');
      await dialog.waitFor({ timeout: 10_000 });
      await expect.poll(() => statusAsks.length, { timeout: 10_000 }).toBeGreaterThan(before);
      expect(await dialog.innerText()).toContain('État : Non connecté');
      // A click inside keeps it; one beside it, over the conversation, closes it.
      await dialog.getByText('État : Non connecté').click();
      expect(await dialog.count()).toBe(1);
      const box = (await dialog.boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height + 40);
      await expect.poll(() => dialog.count(), { timeout: 5_000 }).toBe(0);
    }
  });

  it('lists the served catalogue in the model menu after boot', { timeout: 90_000 }, async () => {
    rig.api.queue('/ai/models', { status: 200, body: CATALOGUE });
    const page = await rig.start({ beforeOpen: async (app) => expect((await callCommand(app, 'shared_api_key_write', { key: 'zk-catalogue-3' })).status).toBe(200) });
    await expect.poll(() => probes().length, { timeout: 15_000 }).toBeGreaterThan(0);
    expect(probes()[0]!.headers.authorization).toBe('Bearer zk-catalogue-3');
    // The stored selection is not served: the first served model takes its place.
    const badge = page.getByRole('button', { name: /^Changer de modèle, modèle actuel : / });
    await expect.poll(() => badge.innerText(), { timeout: 10_000 }).toBe('Modèle Alpha');
    await badge.click();
    const menu = page.getByRole('menu', { name: 'Modèles' });
    await menu.waitFor({ timeout: 5_000 });
    const text = await menu.innerText();
    expect(text).toContain('Claude');
    expect(text).toContain('Mistral');
    await menu.getByRole('menuitem', { name: /Mistral/ }).first().click();
    await expect.poll(() => page.getByRole('menuitem', { name: 'Modèle Bêta' }).count(), { timeout: 5_000 }).toBe(1);
  });

  it("signs in from the settings' account section through the back end", { timeout: 120_000 }, async () => {
    const page = await rig.start({ env: { ZENTROVA_TEST_LOGIN_BROWSER: 'follow' } });
    await openSettings(page, 'account');
    const state = page.locator('[data-account-state]');
    await expect.poll(() => state.innerText(), { timeout: 10_000 }).toBe('Non connecté');
    await page.getByRole('button', { name: 'Se connecter' }).click();
    await expect.poll(() => state.innerText(), { timeout: 60_000 }).toBe('ada@example.com');
    const [[, minted]] = [...rig.api.liveKeys()];
    // The page took the minted key: the catalogue is asked for with it.
    await expect.poll(() => probes().some((r: any) => r.headers.authorization === `Bearer ${minted!.key}`), { timeout: 15_000 }).toBe(true);
    await page.getByRole('button', { name: 'Se déconnecter' }).click();
    await expect.poll(() => state.innerText(), { timeout: 15_000 }).toBe('Non connecté');
  });
});
