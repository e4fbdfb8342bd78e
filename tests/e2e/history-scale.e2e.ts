// A hundred thousand conversations in the real store, listed in the real page: the history panel
// draws a screen of them while the page stays responsive as it opens, scrolls and searches,
// keyboard and search reach any, and a title holding a direction override shows the override as
// a mark instead of reversing the name. Its twin, seven conversations of which some are grouped,
// goes through the same steps.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand } from './harness';
import { pageRig, watchLongTasks } from './rigs';
import { writeConversations, type StoredConversation } from './storeFiles';

const COUNT = 100_000;
const MIN = 60_000;
const BIDI_TITLE = 'fichier\u202etxt.exe';
const FOUND = 98_765;
// The longest task a step may take on a loaded machine; `make bench` holds the 200 ms goal.
const TASK_BOUND_MS = 1500;

const idOf = (i: number) => `conv_${String(i).padStart(6, '0')}`;

function* hundredThousand(now: number): Generator<StoredConversation> {
  for (let i = 0; i < COUNT; i++) {
    const at = now - (i + 10) * MIN;
    // Every thousandth pair shares a title, so the list holds linked groups too.
    const title = i === 0 ? BIDI_TITLE : i % 1000 === 1 ? `Suivi ${i - 1}` : i % 1000 === 0 ? `Suivi ${i}` : `Conversation ${i}`;
    const messages = [
      { id: 1, type: 'user', content: `Question ${i}`, receivedAt: at - 1000 },
      { id: 2, type: 'assistant', content: i === FOUND ? 'Réponse sur la stratigraphiezq' : `Réponse ${i}`, receivedAt: at },
    ];
    yield { convId: idOf(i), title, messages, savedAt: at };
  }
}

/** The panel's steps every row of the table takes: open, scroll, search and back. */
function panelSteps(rig: { page: Page }, expected: { count: number; found: string }) {
  const history = () => rig.page.getByRole('dialog', { name: 'Historique conversations' });
  const rows = () => history().locator('.history-row');
  const search = () => history().getByLabel("Rechercher dans l'historique");
  let longest: (row: string) => Promise<number>;

  it('opens on its first rows, every conversation counted, the page responsive', async () => {
    longest = await watchLongTasks(rig.page);
    await rig.page.getByRole('button', { name: 'Historique' }).click();
    await history().waitFor();
    await expect.poll(() => rows().count(), { timeout: 30_000 }).toBeGreaterThan(Math.min(10, expected.count - 1));
    expect(await rows().count()).toBeLessThan(120);
    const counted = async () => (await history().locator('.history-section h3 .count').allTextContents()).reduce((n, t) => n + Number(t), 0);
    await expect.poll(counted, { timeout: 30_000 }).toBe(expected.count);
    expect(await longest(`history of ${expected.count}: open`)).toBeLessThan(TASK_BOUND_MS);
  });

  it('scrolls through the whole list, the page responsive', async () => {
    const list = history().locator('.history-list');
    for (const at of [0.5, 0.9, 0.1, 1, 0]) {
      await list.evaluate((el, f) => (el.scrollTop = (el.scrollHeight - el.clientHeight) * f), at);
      await rig.page.waitForTimeout(50);
    }
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect.poll(() => rows().count()).toBeGreaterThan(0);
    expect(await rows().count()).toBeLessThan(120);
    expect(await longest(`history of ${expected.count}: scroll`)).toBeLessThan(TASK_BOUND_MS);
    await list.evaluate((el) => (el.scrollTop = 0));
  });

  it('searches the whole history, lists what it found, and lists everything again once cleared', async () => {
    await search().fill('stratigraphiezq');
    // The index may still be taking in the conversations: the search is asked again until it finds it.
    await expect
      .poll(
        async () => {
          await search().fill('stratigraphiezq ');
          await search().fill('stratigraphiezq');
          return rows().evaluateAll((els) => els.map((e) => e.getAttribute('data-conv-id')));
        },
        { timeout: 180_000, interval: 1000 },
      )
      .toEqual([expected.found]);
    await search().fill('');
    await expect.poll(() => rows().count(), { timeout: 30_000 }).toBeGreaterThan(Math.min(10, expected.count - 1));
    expect(await longest(`history of ${expected.count}: search and clear`)).toBeLessThan(TASK_BOUND_MS);
  });
}

describe('a history of a hundred thousand conversations', () => {
  const now = Date.now();
  const rig = pageRig({ viewport: { width: 1280, height: 800 }, beforeStart: (home) => writeConversations(home, hundredThousand(now)), setupTimeout: 600_000, stopTimeout: 600_000 });

  const history = () => rig.page.getByRole('dialog', { name: 'Historique conversations' });
  const rows = () => history().locator('.history-row');
  const focused = () => history().locator('.history-row.focused').getAttribute('data-conv-id');

  panelSteps(rig, { count: COUNT, found: idOf(FOUND) });

  it('draws at most a screen of rows plus the margin, the list as high as every row, and links the shared titles', async () => {
    const list = history().locator('.history-list');
    expect(await list.evaluate((el) => el.scrollHeight)).toBeGreaterThan(COUNT * 15);
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await expect.poll(async () => (await rows().first().getAttribute('data-conv-id'))! > 'conv_040000', { timeout: 10_000 }).toBe(true);
    expect(await rows().count()).toBeLessThan(120);
    await list.evaluate((el) => (el.scrollTop = 0));
    await expect.poll(() => rows().first().getAttribute('data-conv-id')).toBe(idOf(0));
    // "Suivi 1000" twice, the more recent first, about a hundredth of the way down.
    await list.evaluate((el, n) => (el.scrollTop = (el.scrollHeight * 1000) / n - 200), COUNT);
    const linked = history().locator('.history-group.linked[data-group-title="Suivi 1000"] .history-row');
    await expect.poll(() => linked.evaluateAll((els) => els.map((e) => e.getAttribute('data-conv-id'))), { timeout: 10_000 }).toEqual([idOf(1000), idOf(1001)]);
  });

  it('reaches the last and the first conversation with the keyboard', async () => {
    await history().locator('.history-list').click({ position: { x: 3, y: 3 } });
    await rig.page.keyboard.press('End');
    await expect.poll(focused, { timeout: 10_000 }).toBe(idOf(COUNT - 1));
    await rig.page.keyboard.press('Home');
    await expect.poll(focused, { timeout: 10_000 }).toBe(idOf(0));
    await rig.page.keyboard.press('ArrowUp');
    await expect.poll(focused, { timeout: 10_000 }).toBe(idOf(COUNT - 1));
    expect(await rows().count()).toBeLessThan(120);
  });

  it('shows the title with a direction override as written, the override as a mark', async () => {
    await rig.page.keyboard.press('Home');
    const row = history().locator(`.history-row[data-conv-id="${idOf(0)}"] .title`);
    await expect.poll(() => row.textContent(), { timeout: 10_000 }).toContain('fichier⟨RLO⟩txt.exe');
    expect(await row.textContent()).not.toContain('\u202e');
    // The name reads left to right: "txt.exe" is drawn right of "fichier".
    const order = await row.evaluate((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      let text = walker.nextNode()!;
      while (!text.textContent!.includes('fichier')) text = walker.nextNode()!;
      const range = document.createRange();
      const at = (s: string) => {
        const i = text.textContent!.indexOf(s);
        range.setStart(text, i);
        range.setEnd(text, i + s.length);
        return range.getBoundingClientRect().left;
      };
      return at('txt.exe') > at('fichier');
    });
    expect(order).toBe(true);
  });
});

describe('its twin: seven conversations, some of them grouped', () => {
  const now = Date.now();
  const seven = [
    ['conv_budget_old', 'Budget', 60, 'tableur'],
    ['conv_budget_new', 'budget ', 1, 'tableur'],
    ['conv_blank_1', 'Nouvelle conversation', 2, 'vide'],
    ['conv_blank_2', 'Nouvelle conversation', 3, 'vide'],
    ['conv_rapport_1', 'Rapport T1', 180, 'trimestre'],
    ['conv_rapport_2', 'Rapport T2', 120, 'trimestre'],
    ['conv_archeo', 'Fouilles', 2 * 24 * 60, 'stratigraphiezq'],
  ] as const;
  const rig = pageRig({
    viewport: { width: 1280, height: 800 },
    beforeOpen: async (app) => {
      for (const [convId, title, minutesAgo, words] of seven) {
        const at = now - minutesAgo * MIN;
        const messages = [
          { id: 1, type: 'user', content: `Question ${words}`, receivedAt: at - 1000 },
          { id: 2, type: 'assistant', content: `Réponse ${words}`, receivedAt: at },
        ];
        const body = { version: 4, convId, title, messages, messageIndex: 2, savedAt: at, model: 'claude-sonnet-4-5' };
        const meta = { convId, title, messageIndex: 2, messageCount: 2, savedAt: at, lastMessageAt: at };
        const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
        expect(res.ok).toBe(true);
      }
    },
  });

  panelSteps(rig, { count: seven.length, found: 'conv_archeo' });

  it('draws every row, Budget and "budget " linked', async () => {
    const history = rig.page.getByRole('dialog', { name: 'Historique conversations' });
    expect(await history.locator('.history-row').count()).toBe(seven.length);
    expect(await history.locator('.history-group.linked .history-row').evaluateAll((els) => els.map((e) => e.getAttribute('data-conv-id')))).toEqual(['conv_budget_new', 'conv_budget_old']);
  });
});
