// Long lists in the transcript's cards and the side panel, through the real back end: an opened
// group of a thousand tool calls and five thousand to-dos draw in slices with their last row
// reachable, and names from outside (dropped files, mentioned files, tool call paths) show their
// direction controls as marks and stay inside their box.
import { describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { keyGivenOnce, openProjectInActiveTab, toolCallChunks } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { readPaths, saveConversation as save, saveTodoConversation, openSessionPanel, showAll, toolRound } from './cardLists';
import { pageRig } from './rigs';

// Each of a kind the composer attaches when it is dropped (data, document): a plain text file is
// handed to the file tools but draws no chip.
const NAMES = [
  { name: 'RLO', raw: 'hostile-\u202etxt.exe.csv', shown: 'hostile-⟨RLO⟩txt.exe.csv' },
  { name: 'RLI…PDI', raw: 'isole-\u2067fichier\u2069.docx', shown: 'isole-⟨RLI⟩fichier⟨PDI⟩.docx' },
  { name: '240 characters', raw: `${'n'.repeat(236)}.csv`, shown: `${'n'.repeat(236)}.csv` },
];

describe('long lists and names from outside in the cards and panels', () => {
  const rig = pageRig({
    viewport: { width: 1280, height: 800 },
    setupTimeout: 300_000,
    beforeOpen: async (app) => {
      await save(app, 'conv_group_1000', toolRound(readPaths(1000)));
      await save(app, 'conv_group_5', toolRound(readPaths(5)));
      await save(app, 'conv_group_names', toolRound(NAMES.map((n) => `/p/${n.raw}`)));
      for (const [convId, count] of [['conv_todos_5000', 5000], ['conv_todos_3', 3]] as const) await saveTodoConversation(app, convId, count);
    },
  });

  const active = () => rig.page.locator('.chat-workspace [data-tab-active="true"]');
  async function open(convId: string): Promise<void> {
    await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => active().locator('.message-list').getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
  }

  // The browser's own long-task entries, whose longest is said for each row; the bound is loose
  // on purpose (a busy machine stretches every task): the goal of 200 ms is measured by the bench.
  async function watchTasks(): Promise<void> {
    await rig.page.evaluate(() => {
      const w = ((window as any).__zvTasks ??= { longest: 0, on: false });
      w.longest = 0;
      if (w.on) return;
      w.on = true;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) w.longest = Math.max(w.longest, entry.duration);
      }).observe({ type: 'longtask' });
    });
  }
  async function longestTask(row: string): Promise<number> {
    const ms = await rig.page.evaluate(() => (window as any).__zvTasks.longest as number);
    console.info(`[long task] ${row}: ${Math.round(ms)} ms`);
    return ms;
  }
  it.each([
    { count: 1000, first: 150 },
    { count: 5, first: 5 },
  ])('an opened group of $count tool calls draws its lines in slices, the last one reachable', async ({ count, first }) => {
    await open(`conv_group_${count}`);
    await watchTasks();
    await active().locator('.tool-group-head').first().click();
    const lines = active().locator('.tool-line-row');
    await expect.poll(() => lines.count(), { timeout: 15_000 }).toBe(first);
    expect(await longestTask(`a group of ${count}, opened`)).toBeLessThan(2000);
    expect(await showAll(active())).toBe(count > first ? Math.ceil((count - first) / 150) : 0);
    // A slice's lines come a part per frame.
    await expect.poll(() => lines.count(), { timeout: 15_000 }).toBe(count);
    const last = active().locator(`.tool-line-row[data-tool-id="t${count - 1}"]`);
    await last.scrollIntoViewIfNeeded();
    expect(await last.locator('.summary').textContent()).toBe(`f${count - 1}.txt`);
    expect(await longestTask(`a group of ${count}, every slice`)).toBeLessThan(2000);
  });

  it.each([
    { count: 5000, first: 200 },
    { count: 3, first: 3 },
  ])('$count to-dos: the first ones drawn, the rest behind a count, the last one reachable', async ({ count, first }) => {
    await open(`conv_todos_${count}`);
    await watchTasks();
    const aside = await openSessionPanel(rig.page);
    const todos = aside.locator('.session-state-panel ul.todo > li');
    await expect.poll(() => todos.count(), { timeout: 15_000 }).toBe(first);
    const more = aside.getByRole('button', { name: /^Afficher la suite/ });
    if (count > first) expect(await more.textContent()).toBe(`Afficher la suite · ${(count - first).toLocaleString('fr-FR')} todos restants`);
    else expect(await more.count()).toBe(0);
    expect(await longestTask(`${count} to-dos, panel opened`)).toBeLessThan(2000);
    await showAll(aside);
    expect(await todos.count()).toBe(count);
    await todos.last().scrollIntoViewIfNeeded();
    expect(await todos.last().textContent()).toContain(`todo ${count - 1}`);
    expect(await longestTask(`${count} to-dos, every slice`)).toBeLessThan(2000);
  });

  describe('names from outside', () => {
    /** The element keeps within its box: nothing scrolls sideways, its right edge inside the box's. */
    async function staysInside(el: Locator, box: Locator): Promise<void> {
      const [inner, outer] = [await el.boundingBox(), await box.boundingBox()];
      expect(inner!.x + inner!.width).toBeLessThanOrEqual(outer!.x + outer!.width + 1);
      expect(await box.evaluate((b) => b.scrollWidth - b.clientWidth)).toBeLessThanOrEqual(1);
    }

    it.each(NAMES)('the group line of a call on $name shows its marks and stays inside the group', async ({ raw, shown }) => {
      await open('conv_group_names');
      const group = active().locator('.tool-group').filter({ has: rig.page.locator('.tool-group-head') }).first();
      if ((await group.getAttribute('data-open')) !== 'true') await group.locator('.tool-group-head').click();
      const summary = active().locator('.tool-line .summary', { hasText: shown.slice(0, 30) }).first();
      await summary.waitFor({ timeout: 10_000 });
      // The line shows the file's name, cut with an ellipsis when long; its title holds the whole name.
      const text = (await summary.textContent()) ?? '';
      expect(shown.startsWith(text.replace(/…$/, ''))).toBe(true);
      expect(await summary.getAttribute('title')).toBe(shown);
      expect(await summary.textContent()).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
      await staysInside(summary, active().locator('.tool-group-lines').first());
    });

    // The question card of a repair session: the session's name above the question, the name as
    // an option's title.
    const giveKey = keyGivenOnce();
    it.each(NAMES)('the question card shows the session named $name and its option as marks, inside the card', async ({ name, raw, shown }) => {
      const before = await active().locator('.message-list').getAttribute('data-conv-id');
      await rig.page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:new-conversation')));
      await expect.poll(() => active().locator('.message-list').getAttribute('data-conv-id')).not.toBe(before);
      const convId = (await active().locator('.message-list').getAttribute('data-conv-id'))!;
      for (const [field, value] of [['id8', '1a2b3c4d'], ['nom', raw]])
        expect((await callCommand(rig.app, 'session_state_update', { convId, op: { operation: 'set_field', field, value } })).ok).toBe(true);
      const id = `toolu_ask_${name.replace(/\W/g, '')}`;
      rig.api.queue('/ai/proxy', { chunks: toolCallChunks(id, 'ask_user', { question: 'Lequel ?', options: [{ label: raw }, { label: 'Aucun' }] }) });
      rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Compris.'])) });
      await active().locator('[aria-label="Zone de saisie chat"] textarea').fill('Choisis avec moi');
      await active().getByRole('button', { name: 'Envoyer' }).click();
      await giveKey(rig.page);
      const card = rig.page.getByRole('dialog', { name: "Question de l'agent" });
      await card.waitFor({ timeout: 15_000 });
      const context = card.locator('.ask-user-context .context-name');
      await expect.poll(() => context.getAttribute('title'), { timeout: 15_000 }).toBe(shown);
      const option = card.locator('.ask-user-option').first();
      for (const [el, box] of [[context, card], [option.locator('.title'), option]] as const) {
        expect(await el.getAttribute('title')).toBe(shown);
        expect(await el.textContent()).toBe(shown);
        expect(await el.evaluate((e) => [e.classList.contains('zv-text'), getComputedStyle(e).textOverflow])).toEqual([true, 'ellipsis']);
        await staysInside(el, box);
      }
      await staysInside(option, card);
      await rig.page.keyboard.press('Escape');
      await expect.poll(() => active().locator('.chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');
    });

    it('the dropped-file chips and the mention picker show every name from outside as marks, inside their box', async () => {
      const project = join(rig.app.home, 'projets', 'noms');
      mkdirSync(project, { recursive: true });
      for (const { raw } of NAMES) writeFileSync(join(project, raw), 'contenu\n');
      execFileSync('git', ['init', '-q', project]);
      await rig.page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:new-conversation')));
      await openProjectInActiveTab(rig.page, project);
      expect((await callCommand(rig.app, 'fs_permissions_grant', { input: { project_path: project, target_path: project, kind: 'dir' } })).status).toBe(200);

      // The chip of each file dropped in turn on the same composer, beside its buttons: each drop
      // adds its own, and the name that read as another type shows its override.
      const composer = active().locator('[aria-label="Zone de saisie chat"]');
      const chips = composer.locator('.doc-bar .doc');
      for (const [i, { name, raw, shown }] of NAMES.entries()) {
        const sent = await callCommand(rig.app, 'plugin:event|emit', { event: 'shell://drag-drop', payload: { type: 'drop', paths: [join(project, raw)] } });
        expect(sent.status).toBe(200);
        await expect.poll(() => chips.count(), { timeout: 15_000 }).toBe(i + 1);
        const chip = chips.nth(i).locator('.doc-name');
        expect(await chip.textContent(), name).toBe(shown);
        expect(await chip.getAttribute('title'), name).toBe(shown);
        expect(await chip.evaluate((e) => [e.classList.contains('zv-text'), getComputedStyle(e).textOverflow]), name).toEqual([true, 'ellipsis']);
        await staysInside(chip, chips.nth(i));
        await staysInside(chips.nth(i), composer.locator('.doc-bar'));
        await staysInside(composer.locator('.doc-bar'), composer);
      }

      // The mention picker for the same files.
      const field = active().locator('[aria-label="Zone de saisie chat"] textarea');
      for (const { name, raw, shown } of NAMES) {
        await field.fill(`Lis @${raw.slice(0, 4)}`);
        const picker = active().locator('[data-picker="mention"]');
        const row = picker.locator('li', { hasText: shown.slice(0, 12) }).first();
        await row.waitFor({ timeout: 15_000 });
        expect(await row.locator('.picker-label').getAttribute('title'), name).toBe(shown);
        expect(await row.textContent(), name).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
        await staysInside(row, picker);
        await field.fill('');
      }
    });
  });
});
