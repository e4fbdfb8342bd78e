// One user turn through the real page: the project opened in the tab, a message typed and sent,
// the model's tool calls approved and run by the back end, the results sent back to the model,
// and its final text in the transcript; a turn stopped while its reply streams; and a "!" command
// run in the project without a model call.
import { beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { KEY, lastUserContent, toolCallChunks } from './agentPage';
import { pageRig, projectIn } from './rigs';

describe('an agent turn through the real page', () => {
  const rig = pageRig();
  let project: string;
  let tabId: string;
  beforeAll(async () => {
    project = projectIn(rig.app, 'démo');
    tabId = (await rig.page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id'))!;
  });

  async function send(text: string): Promise<void> {
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
  }

  it('opens the project, runs run_bash then read_file through the back end and shows the final text', async () => {
    const opened = await rig.page.evaluate(
      ([path, id]) =>
        new Promise<unknown>((resolve) => {
          window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path, tabId: id } }));
        }),
      [project + '/', tabId],
    );
    expect(opened).toEqual({ path: project + '/', tabId });
    // The page's file-consent dialog is not built yet: grant the project folder as its
    // "whole folder" answer would, so read_file may read the project's files.
    const grant = await callCommand(rig.app, 'fs_permissions_grant', { input: { project_path: project, target_path: project, kind: 'dir' } });
    expect(grant.status).toBe(200);

    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_1', 'run_bash', { command: 'echo hi > made.txt && echo écrit' }) });
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_2', 'read_file', { path: 'made.txt' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Le fichier ', 'contient hi.'])) });
    const before = rig.api.chatRequests().length;
    await send('Crée made.txt puis relis-le');

    // The page has no key yet: the send waits on the key dialog and goes once one is entered.
    const dialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();

    const approval = rig.page.getByRole('group', { name: "Décision d'autorisation" });
    await approval.waitFor();
    expect(await approval.getAttribute('data-tool-name')).toBe('run_bash');
    await expect.poll(() => rig.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('awaiting_user');
    await approval.getByRole('button', { name: 'Autoriser' }).click();

    const final = rig.page.locator('.message-assistant').last();
    await expect.poll(() => final.textContent(), { timeout: 20_000 }).toContain('Le fichier contient hi.');
    await expect.poll(() => rig.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');

    expect(readFileSync(join(project, 'made.txt'), 'utf8')).toBe('hi\n');
    const sent = rig.api.chatRequests().slice(before);
    expect(sent).toHaveLength(3);
    for (const r of sent) expect(r.headers.authorization).toBe(`Bearer ${KEY}`);
    // The turn carries the context build's notes in its <sys> prefix, then the typed text.
    expect(lastUserContent(sent[0]!)).toMatch(/^<sys>[\s\S]*<\/sys>\n\nCrée made\.txt puis relis-le$/);
    const bashResult = lastUserContent(sent[1]!)[0];
    expect(bashResult).toMatchObject({ type: 'tool_result', tool_use_id: 'toolu_1' });
    expect(bashResult.is_error).toBeFalsy();
    expect(bashResult.content).toMatch(/exit=0/);
    expect(bashResult.content).toContain('--- stdout ---\nécrit');
    const readResult = lastUserContent(sent[2]!)[0];
    expect(readResult).toMatchObject({ type: 'tool_result', tool_use_id: 'toolu_2' });
    expect(readResult.content).toContain('1\thi');

    // The two calls fold into one activity group, a line per call.
    const tools = rig.page.locator('.tool-line-row');
    await rig.page.locator('.tool-group-head').last().click();
    expect(await tools.evaluateAll((els) => els.map((e) => [e.getAttribute('data-tool-name'), e.getAttribute('data-status')]))).toEqual([
      ['run_bash', 'success'],
      ['read_file', 'success'],
    ]);
    expect(await rig.page.locator('.message-user').last().textContent()).toBe('Crée made.txt puis relis-le');
  });

  it('stops a turn while its reply streams and gives the chat back', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const [start, ...rest] = sseChunks(textReplyEvents(['Une longue ', 'réponse qui ne finit pas']));
    rig.api.queue('/ai/proxy', { chunks: [start!, rest[0]!, rest[1]!, { data: rest.slice(2).join(''), waitFor: held }] });
    try {
      await send('Raconte longuement');
      const streaming = rig.page.locator('.message-assistant.streaming');
      await expect.poll(() => streaming.textContent(), { timeout: 15_000 }).toContain('Une longue');
      await rig.page.getByRole('button', { name: 'Stop' }).click();
      await expect.poll(() => rig.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');
      const stopped = rig.page.locator('.message-assistant').last();
      expect(await stopped.getAttribute('class')).toContain('interrupted');
      expect(await stopped.textContent()).toContain('Une longue');
      await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill('suite');
      expect(await rig.page.getByRole('button', { name: 'Envoyer' }).isEnabled()).toBe(true);
    } finally {
      release();
    }
  });

  it('runs a "!" command in the project without asking the model, and its output goes with the next message', async () => {
    // The conversation's title request may come whenever its third user message is answered.
    const turns = () => rig.api.chatRequests().filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    const before = turns().length;
    await send('!echo bonjour > bang.txt && cat bang.txt');
    const card = rig.page.locator('.message-bash-live').last();
    await expect.poll(() => card.getAttribute('data-done'), { timeout: 15_000 }).toBe('true');
    expect(await card.textContent()).toContain('bonjour');
    expect(readFileSync(join(project, 'bang.txt'), 'utf8')).toBe('bonjour\n');
    expect(turns().length).toBe(before);
    expect(await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').inputValue()).toBe('');

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Vu.'])) });
    await send('Tu as vu la sortie ?');
    await expect.poll(() => turns().length, { timeout: 15_000 }).toBe(before + 1);
    const content = lastUserContent(turns()[before]!);
    const text = typeof content === 'string' ? content : content.map((b: any) => b.text ?? '').join('');
    expect(text).toContain('$ echo bonjour > bang.txt && cat bang.txt');
    expect(text).toContain('--- stdout ---\nbonjour');
    expect(text.endsWith('Tu as vu la sortie ?')).toBe(true);
    await expect.poll(() => rig.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');
  });

  it('delivers a scheduled wake-up without the user typing, and the model answers it', async () => {
    // The conversation has had its third answered user message: its title is asked once.
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_w', 'schedule_wakeup', { reason: 'relire le journal', delay_seconds: 1 }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(["J'attends le réveil."])) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Réveillé, je relis le journal.'])) });
    const before = rig.api.chatRequests().length;
    await send('Programme un réveil dans une seconde');
    await expect.poll(() => rig.page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Réveillé, je relis le journal.');
    const all = rig.api.chatRequests().slice(before);
    await expect.poll(() => rig.api.chatRequests().filter((r) => (r.full ?? r.json).conv_id === 'auto-title-gen').length).toBe(1);
    const sent = all.filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    expect(sent).toHaveLength(3);
    const wakeTurn = lastUserContent(sent[2]!);
    const text = typeof wakeTurn === 'string' ? wakeTurn : wakeTurn.map((b: any) => b.text ?? '').join('');
    expect(text).toContain('[réveil planifié] relire le journal');
    expect(await rig.page.locator('.chat-view').textContent()).toContain('⏰ Réveil planifié : relire le journal');
  });

  it('runs a background run_bash whose end shows its toast and writes its outcome record', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_bg', 'run_bash', { command: 'sleep 1; echo fini-bg', background: true }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Lancé en fond.'])) });
    await send('Lance une commande de fond');
    const approval = rig.page.getByRole('group', { name: "Décision d'autorisation" });
    await approval.waitFor({ timeout: 15_000 });
    await approval.getByRole('button', { name: 'Autoriser' }).click();
    const toast = rig.page.locator('.bg-toast[data-job-id="bg-toolu_bg"]');
    await toast.waitFor({ timeout: 20_000 });
    expect(await toast.getAttribute('data-status')).toBe('done');
    expect(await toast.textContent()).toContain('sleep 1; echo fini-bg');
    expect(await toast.textContent()).toContain('Tâche BG terminée · exit=0');
    expect(await toast.evaluate((el) => el.classList.contains('error'))).toBe(false);
    // The toast leaves the composer's send button clickable.
    const field = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    await field.fill('pas encore');
    await rig.page.locator('.btn-action[data-action="send"]').click({ trial: true, timeout: 5_000 });
    await field.fill('');
    // The panel lists the finished job with its exit code and output, and closes on Escape.
    await rig.page.getByRole('button', { name: /Ouvrir le panneau des tâches en arrière-plan/ }).click();
    const panel = rig.page.getByRole('dialog', { name: 'Tâches en arrière-plan' });
    await panel.waitFor();
    const job = panel.locator('.job[data-job-id="bg-toolu_bg"]');
    await job.waitFor();
    expect(await job.locator('.mark').textContent()).toBe('✓');
    expect(await job.locator('.timing').textContent()).toMatch(/^\d+(s| ms) · exit=0$/);
    expect(await job.locator('summary').textContent()).toMatch(/^Output \(\d+c stdout · 0c stderr\)$/);
    expect(await panel.getByRole('button', { name: 'Tout arrêter' }).count()).toBe(0);
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => panel.count()).toBe(0);
    // Every toast goes by itself 6 s after it shows.
    await expect.poll(() => toast.count(), { timeout: 15_000 }).toBe(0);
    const journal = join(rig.app.home, '.kelvra', 'park-events.jsonl');
    await expect
      .poll(() => {
        try {
          return readFileSync(journal, 'utf8').split('\n').filter((l) => l.includes('"run_bash_outcome"') && l.includes('"background"')).length;
        } catch {
          return -1;
        }
      }, { timeout: 10_000 })
      .toBe(1);
  });
});
