// Closing a conversation on the real page over the real back end: the model's `session_checkout` in
// a plain folder writes the recap through the back end and shows its card; `rename_conversation`
// renames the conversation.
import { afterAll, describe, expect, it } from 'vitest';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openAgentTab, scriptedTurn, toolCallChunks } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { appRig } from './rigs';

describe('the session tools that close a conversation', () => {
  const rig = appRig({ signedIn: true });
  const folder = mkdtempSync(join(tmpdir(), 'zv-checkout-e2e-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it('saves the simple checkout through the back end and renames the conversation', async () => {
    const tab = await openAgentTab(rig.app, rig.browser);
    tab.keyEntered = true;
    await tab.openProject(folder);
    const [renamed] = await scriptedTurn(rig.api, tab, 'Renomme', [['rename_conversation', { title: 'Menu fini' }]], 'Renommée.', 0);
    // The answer is the title as the page's conversation store holds it after the rename.
    expect(JSON.stringify(renamed)).toContain('Conversation renommée : Menu fini');

    // The checkout card ends the turn: its result is the last word.
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_checkout', 'session_checkout', { action: 'report', session_name: 'Menu du jour', summary: ['Carte relue'] }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Fini.'])) });
    await tab.send('Fais le point');
    await expect.poll(() => existsSync(join(folder, 'point-de-session.md')), { timeout: 30_000 }).toBe(true);
    expect(readFileSync(join(folder, 'point-de-session.md'), 'utf8')).toMatch(/^# Menu du jour\n\n_\d{4}-\d{2}-\d{2}_\n\n- Carte relue\n$/);
    await expect.poll(() => tab.page.locator('.chat-view').textContent(), { timeout: 30_000 }).toContain('Enregistré dans point-de-session.md');
  }, 120_000);
});
