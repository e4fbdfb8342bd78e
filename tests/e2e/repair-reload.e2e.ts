// Repair cards of a conversation saved before the page started, opened on the real page: the merge
// followed before the reload is closed as interrupted, and the unanswered gate question is asked
// again once; its answer goes on as a turn to the model.
import { describe, expect, it } from 'vitest';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { lastUserContent, keyGivenOnce } from './agentPage';
import { pageRig } from './rigs';

const CONV = 'conv_repair_reload';

describe('repair cards after a reload', () => {
  const giveKey = keyGivenOnce();

  const rig = pageRig({
      viewport: { width: 1280, height: 800 },
      beforeOpen: async (started) => {
        const at = Date.now() - 120_000;
        const messages = [
          { id: 1, type: 'user', content: 'Répare le bug 0a1b2c3d', receivedAt: at },
          {
            id: 2,
            type: 'system',
            content: '🔀 **Merge 0a1b2c3d**',
            receivedAt: at + 1000,
            timelineCard: {
              title: 'Merge 0a1b2c3d',
              icon: '🔀',
              startedAtMs: at + 1000,
              endedAtMs: null,
              nodes: [
                { id: 'rebase', label: 'Rebase', state: 'done', startedAtMs: at + 1000, endedAtMs: at + 3000 },
                { id: 'tests', label: 'Tests', state: 'running', startedAtMs: at + 3000 },
              ],
            },
          },
          { id: 3, type: 'assistant', content: 'Une décision est nécessaire.', receivedAt: at + 4000 },
          {
            id: 4,
            type: 'tool',
            content: '',
            receivedAt: at + 5000,
            toolEvent: { id: 'toolu_gate_1', name: 'ask_user', status: 'pending_approval', input: { question: 'Merger maintenant ?', options: ['Merger', 'Attendre'] } },
          },
        ];
        const body = { version: 4, convId: CONV, title: 'Réparation', messages, messageIndex: messages.length, savedAt: at + 5000, model: 'claude-sonnet-4-5' };
        const meta = { convId: CONV, title: 'Réparation', messageIndex: messages.length, messageCount: messages.length, savedAt: at + 5000, lastMessageAt: at + 5000 };
        const res = await callCommand(started, 'conv_save', { convId: CONV, payload: JSON.stringify(body), meta });
        expect(res.ok, await res.clone().text()).toBe(true);
      },
    });

  it('closes the followed merge as interrupted, asks the gate again once and sends its answer on', async () => {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Décision prise en compte.'])) });
    const before = rig.api.chatRequests().length;
    await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), CONV);
    const active = rig.page.locator('.chat-workspace [data-tab-active="true"]');
    await expect.poll(() => active.locator('.message-list').getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(CONV);

    // The stored merge card is drawn as its timeline card, closed with its context and failure line.
    const merge = active.locator('.timeline-message-card', { hasText: 'Merge 0a1b2c3d' });
    await expect.poll(() => merge.textContent(), { timeout: 10_000 }).toContain('Suivi interrompu');
    expect(await merge.locator('[role="alert"]').textContent()).toContain("page rechargée pendant le merge : son issue n'a pas été suivie → relancer /ke-fix 0a1b2c3d");

    const question = rig.page.getByRole('dialog', { name: "Question de l'agent" });
    await question.waitFor({ timeout: 10_000 });
    expect(await question.textContent()).toContain('Merger maintenant ?');
    await question.locator('.ask-user-option', { hasText: 'Attendre' }).click();
    await giveKey(rig.page);
    await expect.poll(() => active.locator('.message-assistant').last().textContent(), { timeout: 30_000 }).toContain('Décision prise en compte.');
    const sent = rig.api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    expect(sent).toHaveLength(1);
    expect(JSON.stringify(lastUserContent(sent[0]!))).toContain('La question restaurée a reçu une réponse.');
    // The second check finds the question answered: it is not asked again.
    await rig.page.waitForTimeout(4_500);
    expect(await question.count()).toBe(0);
  });
});
