// The status line of the real page: the gauge of what the last request was made of, and the
// microphone workshop's preset label while its switch is on.
import { describe, expect, it } from 'vitest';
import { pageBooted } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

describe('status line gauges', () => {

  const rig = pageRig();

  const gauge = () => rig.page.getByRole('note', { name: 'Composition de la requête' });

  it('shows the breakdown of the request once a reply came back', async () => {
    expect(await gauge().count()).toBe(0);
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Voilà.'])) });
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill('Bonjour, une question sur le budget');
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    const dialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill('zk-e2e-jauge');
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await expect.poll(() => rig.page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Voilà.');
    await gauge().waitFor({ timeout: 10_000 });
    const tip = await gauge().locator('.payload-tip').textContent();
    expect(tip).toContain('prompt système');
    expect(tip).toContain('U · messages user');
    expect(await gauge().locator('.payload-part').count()).toBeGreaterThan(1);
  });

  it('shows the microphone preset label only while the workshop switch is on', async () => {
    const label = rig.page.locator('.statusline .mic-workshop');
    expect(await label.count()).toBe(0);
    await rig.page.evaluate(() => localStorage.setItem('zvd_cssConfig_v1', JSON.stringify({ compose_mic_workshop: 1 })));
    await rig.page.reload();
    await pageBooted(rig.page);
    await expect.poll(() => label.first().textContent(), { timeout: 10_000 }).toBe('mic:P1');
  });
});
