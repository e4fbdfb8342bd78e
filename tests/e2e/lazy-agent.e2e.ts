// The agent's runtime and the cards load at first use, through the real page: a send whose
// runtime chunk cannot be fetched ends with that part's clear error and the next send works; a
// question whose cards' chunk cannot be fetched shows the error with a retry, then the card.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { toolCallChunks } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { appRig, bootPage } from './rigs';

describe('parts of the agent loaded at first use', () => {
  const rig = appRig({ signedIn: true });

  const freshPage = () => bootPage(rig);
  async function send(page: Page, text: string): Promise<void> {
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
    await page.getByRole('button', { name: 'Envoyer' }).click();
  }
  const idle = (page: Page) => expect.poll(() => page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');

  it('ends a send whose runtime cannot be fetched with its clear error, and runs the next send', async () => {
    const page = await freshPage();
    const chunk = /\/assets\/runners-[^/]+\.js$/;
    await page.route(chunk, (route) => route.abort('connectionrefused'));
    await send(page, 'Bonjour');
    const error = page.locator('.message-error').filter({ hasText: 'Agent : chargement impossible' });
    await error.waitFor({ timeout: 15_000 });
    expect(await error.innerText()).toMatch(/Agent : chargement impossible — .+/);
    await idle(page);

    await page.unroute(chunk);
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Me voici.'])) });
    await send(page, 'Et maintenant ?');
    await page.locator('.message-assistant').filter({ hasText: 'Me voici.' }).waitFor({ timeout: 15_000 });
    await idle(page);
    await page.close();
  });

  it("shows a question's card after its chunk failed and the retry fetched it", async () => {
    const page = await freshPage();
    const chunk = /\/assets\/cards-[^/]+\.js$/;
    await page.route(chunk, (route) => route.abort('connectionrefused'));
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_lazy1', 'ask_user', { question: 'On garde ?', options: ['Oui', 'Non'] }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Gardé.'])) });
    await send(page, 'Demande-moi');
    const alerts = page.getByRole('alert').filter({ hasText: "Cartes d'outils : chargement impossible" });
    await alerts.first().waitFor({ timeout: 15_000 });
    expect(await alerts.first().innerText()).toMatch(/^Cartes d'outils : chargement impossible — .+/);
    expect(await page.getByRole('dialog', { name: "Question de l'agent" }).count()).toBe(0);

    await page.unroute(chunk);
    // Each place that draws a card retries on its own.
    while ((await alerts.count()) > 0) await alerts.first().getByRole('button', { name: 'Réessayer' }).click();
    const card = page.getByRole('dialog', { name: "Question de l'agent" });
    await card.waitFor({ timeout: 15_000 });
    await page.keyboard.press('1');
    await idle(page);
    expect(await page.locator('.tool-card[data-tool-id="toolu_lazy1"]').getAttribute('data-status')).toBe('success');
    await page.close();
  });
});
