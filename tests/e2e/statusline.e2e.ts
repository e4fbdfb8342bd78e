// The status line of the real page: the gauge of what the last request was made of, and the
// microphone workshop's preset label while its switch is on.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { pageBooted, startPageRig, type PageRig } from './harness';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

describe('status line gauges', () => {
  let rig: PageRig;
  let api: MakerApiStandIn;
  let page: Page;

  beforeAll(async () => {
    rig = await startPageRig();
    ({ api, page } = rig);
  });
  afterAll(() => rig?.stop());

  const gauge = () => page.getByRole('note', { name: 'Composition de la requête' });

  it('shows the breakdown of the request once a reply came back', async () => {
    expect(await gauge().count()).toBe(0);
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Voilà.'])) });
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill('Bonjour, une question sur le budget');
    await page.getByRole('button', { name: 'Envoyer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill('zk-e2e-jauge');
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await expect.poll(() => page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Voilà.');
    await gauge().waitFor({ timeout: 10_000 });
    const tip = await gauge().locator('.payload-tip').textContent();
    expect(tip).toContain('prompt système');
    expect(tip).toContain('U · messages user');
    expect(await gauge().locator('.payload-part').count()).toBeGreaterThan(1);
  });

  it('shows the microphone preset label only while the workshop switch is on', async () => {
    const label = page.locator('.statusline .mic-workshop');
    expect(await label.count()).toBe(0);
    await page.evaluate(() => localStorage.setItem('zvd_cssConfig_v1', JSON.stringify({ compose_mic_workshop: 1 })));
    await page.reload();
    await pageBooted(page);
    await expect.poll(() => label.first().textContent(), { timeout: 10_000 }).toBe('mic:P1');
  });
});
