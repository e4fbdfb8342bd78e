// The send path loads at the first send, through the real page: a send whose chunk cannot be
// fetched keeps the typed text in the composer and says why; the next send loads it and runs. While
// it loads, the send holds the tab: a message pressed meanwhile waits in the queue and goes after.
import { expect, it } from 'vitest';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { appRig, bootPage } from './rigs';

const rig = appRig({ signedIn: true });

it('keeps the typed text when the send flow cannot be fetched, then sends it once it can', async () => {
  const page = await bootPage(rig);
  const input = page.locator('[aria-label="Zone de saisie chat"] textarea');
  const chunk = /\/assets\/sendChunk-[^/]+\.js$/;
  await page.route(chunk, (route) => route.abort('connectionrefused'));
  await input.fill('Bonjour');
  await page.getByRole('button', { name: 'Envoyer' }).click();
  const error = page.locator('.message-error').filter({ hasText: 'Envoi : chargement impossible' });
  await error.waitFor({ timeout: 15_000 });
  expect(await error.innerText()).toMatch(/Envoi : chargement impossible — .+/);
  expect(await input.inputValue()).toBe('Bonjour');
  expect(await page.locator('.message-user').count()).toBe(0);

  await page.unroute(chunk);
  rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bien reçu.'])) });
  await page.getByRole('button', { name: 'Envoyer' }).click();
  await page.locator('.message-assistant').filter({ hasText: 'Bien reçu.' }).waitFor({ timeout: 15_000 });
  expect(await page.locator('.message-user').filter({ hasText: 'Bonjour' }).count()).toBe(1);
  expect(await input.inputValue()).toBe('');
  await page.close();
});

it('holds the tab while the send flow loads; a message pressed meanwhile waits in the queue and goes after, each with its text', async () => {
  const page = await bootPage(rig);
  const input = page.locator('[aria-label="Zone de saisie chat"] textarea');
  const chunk = /\/assets\/sendChunk-[^/]+\.js$/;
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(chunk, async (route) => {
    await held;
    await route.continue();
  });
  rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Première réponse.'])) });
  rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Seconde réponse.'])) });

  await input.fill('Premier message');
  await input.press('Enter');
  await expect.poll(() => page.locator('.chat-view').getAttribute('data-chat-state')).toBe('sending');
  expect(await page.getByRole('button', { name: 'Stop' }).count()).toBe(1);
  // A second press on the text still shown does not queue it again.
  await input.press('Enter');
  await input.fill('Deuxième message');
  await input.press('Enter');
  const queued = page.getByRole('list', { name: "Messages en attente d'envoi" }).locator('[data-queued-id]');
  await expect.poll(() => queued.count()).toBe(1);
  expect(await page.locator('.message-user').count()).toBe(0);

  release();
  const replies = page.locator('.message-assistant');
  await expect.poll(() => replies.allInnerTexts(), { timeout: 20_000 }).toEqual(['Première réponse.', 'Seconde réponse.']);
  expect(await page.locator('.message-user').allInnerTexts()).toEqual(['Premier message', 'Deuxième message']);
  await expect.poll(() => page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');
  expect([await input.inputValue(), await queued.count()]).toEqual(['', 0]);
  await page.close();
});

