// Long lists in the transcript's cards and the side panel, through the real back end: an opened
// group of a thousand tool calls and five thousand to-dos draw in slices with their last row
// reachable, and names from outside (dropped files, mentioned files, tool call paths) show their
// direction controls as marks and stay inside their box.
import { describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, type RunningApp } from './harness';
import { openProjectInActiveTab } from './agentPage';
import { pageRig } from './rigs';

const MIN = 60_000;

async function save(app: RunningApp, convId: string, messages: object[]): Promise<void> {
  const at = Date.now() - 10 * MIN;
  const body = { version: 4, convId, title: convId, messages, messageIndex: messages.length, savedAt: at, model: 'claude-sonnet-4-5' };
  const meta = { convId, title: convId, messageIndex: messages.length, messageCount: messages.length, savedAt: at, lastMessageAt: at };
  const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
  if (!res.ok) throw new Error(`conv_save ${convId}: ${await res.text()}`);
}

/** A question, one sentence, then the finished calls reading the given paths. */
const toolRound = (paths: string[]) => [
  { id: 1, type: 'user', content: 'Lis les fichiers', receivedAt: 1 },
  { id: 2, type: 'assistant', content: 'Je lis les fichiers.', receivedAt: 2 },
  ...paths.map((path, i) => ({
    id: 3 + i,
    type: 'tool',
    content: '',
    receivedAt: 3 + i,
    toolEvent: { id: `t${i}`, name: 'read_file', status: 'success', input: { path }, result: 'lu', durationMs: 5 },
  })),
];

/** Stores a document of `count` to-dos for the conversation: one update through the back end, then its file rewritten. */
async function storeTodos(app: RunningApp, convId: string, count: number): Promise<void> {
  const reply = await callCommand(app, 'session_state_update', { convId, op: { operation: 'add_todo', text: 'todo 0' } });
  if (!reply.ok) throw new Error(`session_state_update: ${await reply.text()}`);
  // Only the session-state folder: the rest of the data folder changes under a running app (the
  // search index's journal files come and go).
  const folder = join(app.dataDir, 'session_state');
  const file = readdirSync(folder, { withFileTypes: true })
    .filter((e) => e.isFile() && e.name.endsWith('.json'))
    .map((e) => join(folder, e.name))
    .find((f) => readFileSync(f, 'utf8').includes(convId));
  if (!file) throw new Error(`no session state file for ${convId}`);
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  doc.todo = Array.from({ length: count }, (_, i) => ({ text: `todo ${i}`, done: i % 3 === 0 }));
  writeFileSync(file, JSON.stringify(doc));
}

const NAMES = [
  { name: 'RLO', raw: 'hostile-\u202etxt.exe.csv', shown: 'hostile-⟨RLO⟩txt.exe.csv' },
  { name: 'RLI…PDI', raw: 'isole-\u2067fichier\u2069.md', shown: 'isole-⟨RLI⟩fichier⟨PDI⟩.md' },
  { name: '240 characters', raw: `${'n'.repeat(236)}.txt`, shown: `${'n'.repeat(236)}.txt` },
];

describe('long lists and names from outside in the cards and panels', () => {
  const rig = pageRig({
    viewport: { width: 1280, height: 800 },
    setupTimeout: 300_000,
    beforeOpen: async (app) => {
      await save(app, 'conv_group_1000', toolRound(Array.from({ length: 1000 }, (_, i) => `/p/f${i}.txt`)));
      await save(app, 'conv_group_5', toolRound(Array.from({ length: 5 }, (_, i) => `/p/f${i}.txt`)));
      await save(app, 'conv_group_names', toolRound(NAMES.map((n) => `/p/${n.raw}`)));
      for (const [convId, count] of [['conv_todos_5000', 5000], ['conv_todos_3', 3]] as const) {
        await save(app, convId, [{ id: 1, type: 'user', content: 'Bonjour', receivedAt: 1 }, { id: 2, type: 'assistant', content: 'Bonjour.', receivedAt: 2 }]);
        await storeTodos(app, convId, count);
      }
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
  /** Presses "Afficher la suite" in `scope` until it is gone; how many presses it took. */
  async function showAll(scope: Locator): Promise<number> {
    const more = scope.getByRole('button', { name: /^Afficher la suite/ });
    let presses = 0;
    while ((await more.count()) > 0) {
      await more.click();
      presses += 1;
      if (presses > 100) throw new Error('the list never ends');
    }
    return presses;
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
    expect(await lines.count()).toBe(count);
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
    const aside = rig.page.getByRole('complementary', { name: 'Panneau latéral' });
    if (!(await aside.locator('.session-state-panel').isVisible())) {
      await rig.page.keyboard.press('Control+Shift+P');
      await aside.getByRole('tab', { name: 'Session' }).click();
    }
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

    it('the dropped-file chips and the mention picker show every name from outside as marks, inside their box', async () => {
      const project = join(rig.app.home, 'projets', 'noms');
      mkdirSync(project, { recursive: true });
      for (const { raw } of NAMES) writeFileSync(join(project, raw), 'contenu\n');
      execFileSync('git', ['init', '-q', project]);
      await rig.page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:new-conversation')));
      await openProjectInActiveTab(rig.page, project);
      expect((await callCommand(rig.app, 'fs_permissions_grant', { input: { project_path: project, target_path: project, kind: 'dir' } })).status).toBe(200);

      // The chip of a dropped file, beside its buttons: the RLO name that read as another type.
      for (const { name, raw, shown } of NAMES.slice(0, 1)) {
        const sent = await callCommand(rig.app, 'plugin:event|emit', { event: 'shell://drag-drop', payload: { type: 'drop', paths: [join(project, raw)] } });
        expect(sent.status).toBe(200);
        const chip = active().locator('.doc-bar .doc-name').last();
        await expect.poll(async () => ((await chip.textContent()) ?? '').slice(0, 12), { timeout: 15_000 }).toBe(shown.slice(0, 12));
        const text = (await chip.textContent()) ?? '';
        expect(shown.startsWith(text.replace(/…$/, '')), name).toBe(true);
        expect(await chip.getAttribute('title'), name).toBe(shown);
        await staysInside(chip, active().locator('.doc-bar'));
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
