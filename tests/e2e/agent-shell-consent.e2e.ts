// A shell command that waits for consent, through the real page and back end: its approval
// frame shows the exact command beside its reason before anything runs, whole and scrollable
// when long; the "always" choice names the command.
// The agent reads the background jobs of its own conversation only.
import { describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { scriptedTurn, textOf, toolCallChunks } from './agentPage';
import { agentRig } from './rigs';

describe('shell command approval through the real page', () => {
  const rig = agentRig('consent');

  const frameOf = (id: string) => rig.tab.page.locator(`.approval-frame[data-tool-id="${id}"]`);
  const idle = () => expect.poll(() => rig.tab.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 60_000 }).toBe('idle');

  async function ask(id: string, input: object, final: string): Promise<void> {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks(id, 'run_bash', input) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([final])) });
    await rig.tab.send('Prépare le dossier');
    if (!rig.tab.keyEntered) await rig.tab.enterKey();
    await frameOf(id).waitFor({ timeout: 30_000 });
  }

  it('shows the whole command beside its reason before the answer, and the always choice names it', async () => {
    // Long enough to need scrolling: the last line is the one that matters.
    const filler = Array.from({ length: 60 }, (_, i) => `echo étape-${i}`).join('\n');
    const command = `${filler}\ntouch ${join(rig.project, 'marque-acceptee')}`;
    await ask('toolu_sh1', { command, reason: 'Préparer le dossier de travail' }, 'Dossier prêt.');
    const frame = frameOf('toolu_sh1');
    const shown = frame.locator('pre.approval-command');
    expect(await shown.textContent()).toBe(`$ ${command}`);
    expect(await frame.locator('.approval-reason').textContent()).toBe('Préparer le dossier de travail');
    expect(await shown.evaluate((el) => el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto')).toBe(true);
    // Nothing ran while the user reads.
    expect(existsSync(join(rig.project, 'marque-acceptee'))).toBe(false);

    const bar = rig.tab.page.getByRole('group', { name: "Décision d'autorisation" });
    await bar.getByRole('button', { name: 'Choisir la portée de l’autorisation' }).click();
    const always = rig.tab.page.getByRole('menuitem', { name: /Toujours cette commande exacte \(script entier\)/ });
    expect(await always.locator('code').getAttribute('title')).toBe(command);
    await rig.tab.page.getByRole('menuitem', { name: 'Cette fois' }).click();
    await idle();
    expect(existsSync(join(rig.project, 'marque-acceptee'))).toBe(true);
  });

  it('shows a short command without a reason, and a refusal runs nothing', async () => {
    const command = `touch ${join(rig.project, 'marque-refusee')}`;
    await ask('toolu_sh2', { command }, 'Je n’y touche pas.');
    const frame = frameOf('toolu_sh2');
    expect(await frame.locator('pre.approval-command').textContent()).toBe(`$ ${command}`);
    expect(await frame.locator('.approval-reason').count()).toBe(0);
    await rig.tab.page.getByRole('group', { name: "Décision d'autorisation" }).getByRole('button', { name: 'Refuser' }).click();
    await idle();
    expect(existsSync(join(rig.project, 'marque-refusee'))).toBe(false);
  });

  it('answers bash_bg_status for a job of this conversation, and refuses another conversation’s job', async () => {
    // The page takes in and forgets a finished job of its own conversation: this one keeps running.
    const startJob = async (id: string, conv: string, word: string) => {
      const started = await callCommand(rig.app, 'bash_bg_start', { args: { id, command: `echo ${word}; sleep 120`, project_path: rig.project, conv_id: conv } });
      expect(started.status).toBe(200);
    };
    await startJob('bg-e2e-autre', 'conv-e2e-autre', 'secret-voisin');
    const statusOf = async (id: string) => {
      const [content] = await scriptedTurn(rig.api, rig.tab, `Relis ${id}`, [['bash_bg_status', { id }]], `Relu ${id}.`, 0);
      return content.find((b: any) => b.type === 'tool_result');
    };
    const none = await statusOf('bg-e2e-autre');
    expect(none.is_error).toBe(true);
    expect(textOf(none.content)).toContain('aucun job background pour cette conversation — `bash_bg_status` non utilisable');
    expect(textOf(none.content)).not.toContain('secret-voisin');

    // The conversation the tab's turns travel under.
    const convId: string = rig.api
      .chatRequests()
      .map((r) => (r.full ?? r.json).conv_id)
      .filter((id) => id && id !== 'auto-title-gen')
      .at(-1);
    expect(convId).toBeTruthy();
    await startJob('bg-e2e-mien', convId, 'sortie-mienne');
    const other = await statusOf('bg-e2e-autre');
    expect(other.is_error).toBe(true);
    expect(textOf(other.content)).toContain('job background introuvable pour cette conversation');
    expect(textOf(other.content)).not.toContain('secret-voisin');
    await expect
      .poll(async () => textOf((await statusOf('bg-e2e-mien')).content), { timeout: 60_000 })
      .toContain('sortie-mienne');
    for (const id of ['bg-e2e-autre', 'bg-e2e-mien']) await callCommand(rig.app, 'bash_bg_kill', { args: { id } });
  });
});
