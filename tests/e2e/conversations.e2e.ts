// A conversation through the real page and the real conversation store: written whole after the
// first turn, then by a delta after the second, found again by the hydration of a reloaded page
// and shown again in its restored tab from the file on disk; a title the user gave stays theirs.
import { describe, expect, it } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, pageBooted } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { keyGivenOnce } from './agentPage';
import { pageRig } from './rigs';

const KEY = 'zk-e2e-conversations';

describe('conversations saved, reloaded and reopened through the real back end', () => {
  const giveKey = keyGivenOnce(KEY);

  const rig = pageRig();

  const folder = () => join(rig.app.dataDir, 'conversations');
  const conversationFiles = () => (existsSync(folder()) ? readdirSync(folder()).filter((n) => n.startsWith('conv__') && n.endsWith('.json')) : []);
  const readConversation = () => JSON.parse(readFileSync(join(folder(), conversationFiles()[0]!), 'utf8'));
  const turns = () => readConversation().messages.filter((m: any) => m.type === 'user' || m.type === 'assistant').map((m: any) => m.content);
  const ipcCount = (cmd: string) => rig.page.evaluate((c) => (window as any).__keIpcCounts?.[c]?.resolved ?? 0, cmd);

  async function send(text: string, reply: string): Promise<void> {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([reply])) });
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    await giveKey(rig.page);
    await expect.poll(() => rig.page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain(reply);
  }

  it('writes the first turn whole, the second as a delta, and reopens the conversation after a reload', async () => {
    await send('Premier message', 'Première réponse.');
    await expect.poll(() => conversationFiles().length, { timeout: 15_000 }).toBe(1);
    await expect.poll(turns, { timeout: 15_000 }).toEqual(['Premier message', 'Première réponse.']);
    const first = readConversation();
    expect(first).toMatchObject({ version: 4, title: 'Premier message' });
    // The file is on disk before the answer of its call reaches the page, later on a busy machine.
    await expect.poll(() => ipcCount('conv_save'), { timeout: 15_000 }).toBe(1);

    await send('Deuxième message', 'Seconde réponse.');
    await expect.poll(turns, { timeout: 15_000 }).toEqual(['Premier message', 'Première réponse.', 'Deuxième message', 'Seconde réponse.']);
    await expect.poll(() => ipcCount('conv_save_delta'), { timeout: 15_000 }).toBeGreaterThanOrEqual(1);
    expect(await ipcCount('conv_save')).toBe(1);
    const convId: string = first.convId;

    // A reload nobody asked for brings the open tabs back from the stored session.
    await rig.page.reload();
    await pageBooted(rig.page);
    await expect.poll(() => rig.page.evaluate(() => (window as any).__convCacheStats?.().metas ?? 0), { timeout: 15_000 }).toBe(1);
    const active = '.chat-workspace [data-tab-active="true"] .message-assistant';
    await expect.poll(async () => (await rig.page.locator(active).allTextContents()).map((t) => t.trim()), { timeout: 15_000 }).toEqual(['Première réponse.', 'Seconde réponse.']);

    // Opening the conversation again shows the tab that holds it rather than a second one.
    await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await rig.page.waitForTimeout(500);
    expect(await rig.page.locator('.chat-workspace .tab-mount').count()).toBe(1);
    expect(readConversation().convId).toBe(convId);
  });

  it('keeps a title given with /rename as the user\'s own, which later turns do not retitle', async () => {
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill('/rename Budget 2027');
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    const meta = async () => {
      const answer = await callCommand(rig.app, 'conv_load_meta_all', { useCache: false });
      return ((await answer.json()) as any[]).find((m) => m.convId === readConversation().convId);
    };
    await expect.poll(async () => (await meta())?.title, { timeout: 10_000 }).toBe('Budget 2027');
    expect((await meta()).titleSource).toBe('manual');
    await send('Troisième message', 'Troisième réponse.');
    await expect.poll(turns, { timeout: 15_000 }).toContain('Troisième réponse.');
    expect(await meta()).toMatchObject({ title: 'Budget 2027', titleSource: 'manual' });
  });
});
