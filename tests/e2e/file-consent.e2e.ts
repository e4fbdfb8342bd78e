// The page's file bridge over the real scoped commands: a project outside the home, which the
// shell's own file service may not read and the user has not granted, is read only after the
// consent card; "Cette fois" leaves no grant behind, and a refusal reaches
// the model as the user's refusal.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { lastUserContent, openAgentTab, toolCallChunks, type AgentTab } from './agentPage';
import { appRig } from './rigs';

const resultText = (content: any[]): string => {
  const block = content.find((b: any) => b.type === 'tool_result');
  return typeof block.content === 'string' ? block.content : block.content.map((b: any) => b.text ?? '').join('');
};

describe('file consent through the real page', () => {
  const rig = appRig();
  let tab: AgentTab;
  // A project outside the home, not granted.
  const project = mkdtempSync(join(tmpdir(), 'zv-e2e-projet-'));
  beforeAll(async () => {
    writeFileSync(join(project, 'notes.txt'), 'ligne secrète\n');
    tab = await openAgentTab(rig.app, rig.browser);
    await tab.openProject(project, false);
  });
  afterAll(() => rmSync(project, { recursive: true, force: true }));

  /** One read_file turn whose consent card gets `answer`; the tool result's text. */
  async function readWithCard(answer: string): Promise<string> {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks(`toolu_${Date.now()}`, 'read_file', { path: 'notes.txt' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Lu.'])) });
    const before = rig.api.chatRequests().length;
    await tab.send('Lis notes.txt');
    if (!tab.keyEntered) await tab.enterKey();
    const card = tab.page.getByRole('dialog', { name: 'Accès filesystem demandé' });
    await card.waitFor({ timeout: 20_000 }).catch(async (err) => {
      console.log('[e2e] transcript', (await tab.page.locator('.chat-view').textContent())?.slice(-1200));
      throw err;
    });
    expect(await card.textContent()).toContain(join(project, 'notes.txt'));
    // While the card waits, the chat waits for the user.
    await expect.poll(() => tab.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('awaiting_user');
    await card.getByRole('button', { name: answer }).click();
    await card.waitFor({ state: 'detached' });
    await expect.poll(() => tab.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');
    const sent = rig.api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    return resultText(lastUserContent(sent.at(-1)!) as any[]);
  }

  const grants = async () => (await (await callCommand(rig.app, 'fs_permissions_list', { projectPath: project })).json()) as { files: string[]; dirs: string[] };

  it('reads after "Cette fois" and keeps no grant, then gives the model the refusal', async () => {
    expect(await readWithCard('Cette fois')).toContain('ligne secrète');
    expect(await grants()).toMatchObject({ files: [], dirs: [] });

    const refused = await readWithCard('Refuser');
    expect(refused).toContain(`L'utilisateur a refusé l'accès en lecture à ${join(project, 'notes.txt')}.`);
    expect(refused).not.toContain('ligne secrète');
  });
});
