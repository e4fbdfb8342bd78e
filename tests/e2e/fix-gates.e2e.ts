// A repair gate through the real page and back end: the model asks a merge gate, the page takes
// the user's request from the fix log, draws the card with its own buttons and, on « Merger »,
// writes the verdict into the open project's scratch and closes the gate in the session state;
// the answer goes back as the tool result. A kept job result rides once on the next request.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { FIXLOG_PATH, fixLogPage, sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { lastUserContent, MERGE_GATE, toolCallChunks } from './agentPage';
import { agentRig } from './rigs';

const textOf = (content: any): string => (typeof content === 'string' ? content : JSON.stringify(content));

describe('repair gates through the real page', () => {
  const rig = agentRig('reparation', { files: { '.uifx-scratch.md': 'subject: clics\nruntime: offline\ngate_verdict:\n' } });

  it('writes « merger » on the click, closes the gate and gives the answer to the model', async () => {
    rig.api.queue(FIXLOG_PATH, fixLogPage([{ id8: '1a2b3c4d', comment: 'Mes clics rapides disparaissent' }], 1));
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_gate_1', 'ask_user', { question: 'On merge ce fix ?', gate: MERGE_GATE }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Merge lancé.'])) });
    const before = rig.api.chatRequests().length;
    await rig.tab.send('Pose la gate de merge');
    await rig.tab.enterKey();

    const card = rig.tab.page.getByRole('dialog', { name: "Question de l'agent" });
    await card.locator('.kefix-head').waitFor({ timeout: 20_000 });
    expect(await card.locator('.kefix-head').textContent()).toBe('🚦 MERGER ?');
    expect(await card.textContent()).toContain('Mes clics rapides disparaissent');
    expect(await card.locator('.ask-user-option .title').allTextContents()).toEqual(['Merger', 'Commit simple', 'Modifier', 'Annuler', 'Garer']);
    const fixlog = rig.api.requests.filter((r) => r.path === FIXLOG_PATH);
    expect(fixlog.map((r) => r.target)).toEqual([`${FIXLOG_PATH}?status=in_progress&limit=500&offset=0`]);
    expect(fixlog[0]!.headers.authorization).toBe('Bearer zk-e2e-cle');

    await card.locator('.ask-user-option', { has: rig.tab.page.locator('.title', { hasText: /^Merger$/ }) }).click();
    // After « Merger » the loop forces the next call (the merge itself): the scripted text ends the turn.
    const turn = () => rig.api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    await expect.poll(() => turn().length, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    await expect.poll(() => rig.tab.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 30_000 }).toBe('idle');
    const sent = turn();
    const result = (lastUserContent(sent[1]!) as any[]).find((b) => b.type === 'tool_result' && b.tool_use_id === 'toolu_gate_1');
    expect(textOf(result.content)).toBe('Merger');

    await expect.poll(() => readFileSync(join(rig.project, '.uifx-scratch.md'), 'utf8'), { timeout: 10_000 }).toBe('subject: clics\nruntime: offline\ngate_verdict: merger\n');
    await expect.poll(() => rig.tab.page.locator('.message-system-card').allTextContents(), { timeout: 10_000 }).toEqual(
      expect.arrayContaining([expect.stringContaining('Verdict écrit hors branche')]),
    );
    expect(await rig.tab.page.locator('.message-system-card .kefix-gate--accepted').count()).toBe(1);

    const convId = (sent[0]!.full ?? sent[0]!.json).conv_id as string;
    const res = await callCommand(rig.app, 'session_state_read', { convId });
    // The content the agent reads leaves the gates out; the state carries them.
    const doc = ((await res.json()) as { state: { gates: any[] } }).state;
    expect(doc.gates.at(-1)).toMatchObject({ label: 'On merge ce fix ?', kind: 'ke_fix_merge', choice: 'Merger' });
    expect(doc.gates.at(-1).answered_at).toBeTruthy();
  }, 120_000);

  it('prepends a kept job result to the next request once', async () => {
    const convId = (rig.api.chatRequests().filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen').at(-1)!.full ?? {}).conv_id as string;
    await rig.tab.page.evaluate((id) => {
      const entry = { convId: id, runId: 'restored-gate:toolu_e2e', label: 'Réponse à la gate restaurée', text: 'Merger', createdAt: Date.now(), consumed: false };
      localStorage.setItem('kelvra.convJobResults.v1', JSON.stringify([entry]));
    }, convId);
    for (const reply of ['Lu.', 'Encore lu.']) rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([reply])) });
    const before = rig.api.chatRequests().length;
    await rig.tab.send('Et maintenant ?');
    await expect.poll(() => rig.tab.page.locator('.message-assistant').last().textContent(), { timeout: 30_000 }).toContain('Lu.');
    await rig.tab.send('Et encore ?');
    await expect.poll(() => rig.tab.page.locator('.message-assistant').last().textContent(), { timeout: 30_000 }).toContain('Encore lu.');
    const sent = rig.api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    expect(sent).toHaveLength(2);
    expect(textOf(lastUserContent(sent[0]!))).toContain('run_id=restored-gate:toolu_e2e');
    expect(textOf(lastUserContent(sent[1]!))).not.toContain('run_id=restored-gate:toolu_e2e');
  });
});
