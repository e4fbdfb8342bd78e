// The history panel on the real page over conversations saved through the real back end and its
// index: linked titles, the five-minute split,
// keyboard navigation and opening, the index search and its resident fallback, a broken regex,
// and the dialog kept where the user moved it.
import { describe, expect, it } from 'vitest';
import { callCommand } from './harness';
import { pageRig } from './rigs';

const MIN = 60_000;

describe('the conversation history panel', () => {
  const warnings: string[] = [];
  const now = Date.now();

  async function save(convId: string, title: string, minutesAgo: number, words: string): Promise<void> {
    const at = now - minutesAgo * MIN;
    const messages = [
      { id: 1, type: 'user', content: `Question ${words}`, receivedAt: at - 2000 },
      { id: 2, type: 'assistant', content: `Réponse ${words}`, receivedAt: at - 1000 },
      { id: 3, type: 'user', content: 'Merci', receivedAt: at - 500 },
      { id: 4, type: 'assistant', content: 'De rien', receivedAt: at },
    ];
    const body = { version: 4, convId, title, messages, messageIndex: messages.length, savedAt: at, model: 'claude-sonnet-4-5' };
    const meta = { convId, title, messageIndex: messages.length, messageCount: messages.length, savedAt: at, lastMessageAt: at };
    const res = await callCommand(rig.app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
    expect(res.ok, await res.clone().text()).toBe(true);
  }

  const rig = pageRig({
    viewport: { width: 1280, height: 800 },
    beforeOpen: async () => {
      await save('conv_budget_old', 'Budget', 60, 'tableur');
      await save('conv_budget_new', 'budget ', 1, 'tableur');
      await save('conv_blank_1', 'Nouvelle conversation', 2, 'vide');
      await save('conv_blank_2', 'Nouvelle conversation', 3, 'vide');
      await save('conv_rapport_1', 'Rapport T1', 180, 'trimestre');
      await save('conv_rapport_2', 'Rapport T2', 120, 'trimestre');
      await save('conv_archeo', 'Fouilles', 2 * 24 * 60, 'stratigraphiezq');
    },
    beforeLoad: (p) => p.on('console', (m) => m.type() === 'warning' && warnings.push(m.text())),
  });

  const history = () => rig.page.getByRole('dialog', { name: 'Historique conversations' });
  const search = () => history().getByLabel("Rechercher dans l'historique");
  const rowIds = (scope = history()) => scope.locator('.history-row').evaluateAll((els) => els.map((e) => e.getAttribute('data-conv-id')));
  async function open(): Promise<void> {
    if ((await history().count()) === 0) await rig.page.getByRole('button', { name: 'Historique' }).click();
    await history().waitFor();
    await expect.poll(() => history().locator('.history-row').count(), { timeout: 15_000 }).toBe(7);
  }

  it('links same titles, never the default title, and splits at five minutes', async () => {
    await open();
    const sections = history().locator('.history-section');
    expect(await sections.locator('h3').allTextContents()).toEqual([expect.stringContaining('Actives maintenant'), expect.stringContaining('Plus anciennes')]);
    const recent = sections.nth(0);
    const groups = recent.locator('.history-group');
    // Budget and "budget " as one linked group, the more recent first; the blank titles alone.
    expect(await Promise.all([0, 1, 2].map((i) => rowIds(groups.nth(i))))).toEqual([['conv_budget_new', 'conv_budget_old'], ['conv_blank_1'], ['conv_blank_2']]);
    expect(await groups.nth(0).getAttribute('class')).toContain('linked');
    expect(await rowIds(sections.nth(1))).toEqual(['conv_rapport_2', 'conv_rapport_1', 'conv_archeo']);
    expect(await history().locator('.table-head span').allTextContents()).toEqual(['Conversation', 'Dernier message', 'Messages']);
  });

  it('moves with the arrows across groups, wraps, and opens the focused entry with Enter', async () => {
    await open();
    await history().locator('.history-list').click({ position: { x: 3, y: 3 } });
    const focused = () => history().locator('.history-row.focused').getAttribute('data-conv-id');
    await rig.page.keyboard.press('ArrowUp');
    await expect.poll(focused).toBe('conv_archeo');
    await rig.page.keyboard.press('ArrowDown');
    await expect.poll(focused).toBe('conv_budget_new');
    await rig.page.keyboard.press('ArrowDown');
    await expect.poll(focused).toBe('conv_blank_1');
    await rig.page.keyboard.press('Control+ArrowDown');
    await expect.poll(focused).toBe('conv_archeo');
    await rig.page.keyboard.press('Enter');
    await expect.poll(() => history().count()).toBe(0);
    await expect.poll(() => rig.page.locator('.chat-workspace [data-tab-active="true"] .message-list').getAttribute('data-conv-id'), { timeout: 15_000 }).toBe('conv_archeo');
  });

  it('searches the contents through the index, and only the bodies in memory when the index fails', async () => {
    await open();
    await search().fill('tableur');
    await expect.poll(async () => (await rowIds()).sort(), { timeout: 15_000 }).toEqual(['conv_budget_new', 'conv_budget_old']);

    await rig.page.route('**/ipc/conv_search', (route) => route.fulfill({ status: 500, body: '' }));
    try {
      await search().fill('trimestre');
      await expect.poll(() => history().locator('.empty').textContent()).toBe('Aucun résultat.');
      // The conversation opened before is in memory: the resident search still finds it.
      await search().fill('stratigraphiezq');
      await expect.poll(rowIds).toEqual(['conv_archeo']);
      expect(warnings.some((w) => w.startsWith('[history] FTS indispo, fallback JS (corps résidents seulement):'))).toBe(true);
    } finally {
      await rig.page.unroute('**/ipc/conv_search');
    }

    await history().getByText('Regex', { exact: true }).click();
    await search().fill('(');
    await expect.poll(() => history().locator('.empty').textContent()).toBe('Regex invalide.');
    await history().getByText('Regex', { exact: true }).click();
    await search().fill('');
  });

  it('opens again where the user dragged it', async () => {
    await open();
    const header = history().locator('header');
    const before = (await history().boundingBox())!;
    const grip = (await header.locator('h2').boundingBox())!;
    await rig.page.mouse.move(grip.x + 5, grip.y + 5);
    await rig.page.mouse.down();
    await rig.page.mouse.move(grip.x + 5 - 120, grip.y + 5 - 40, { steps: 4 });
    await rig.page.mouse.up();
    const moved = (await history().boundingBox())!;
    expect([Math.round(moved.x - before.x), Math.round(moved.y - before.y)]).toEqual([-120, -40]);
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => history().count()).toBe(0);
    await open();
    const again = (await history().boundingBox())!;
    expect([Math.round(again.x), Math.round(again.y), Math.round(again.width)]).toEqual([Math.round(moved.x), Math.round(moved.y), Math.round(moved.width)]);
  });
  describe('at ten tabs', () => {
    const NOTE = '10 onglets sont déjà ouverts, le maximum : ferme-en un pour ouvrir cette conversation.';
    const tabs = () => rig.page.locator('.chat-workspace .tab-mount').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab-id')));
    const shown = () => rig.page.locator('.chat-workspace [data-tab-active="true"] .message-list').getAttribute('data-conv-id');
    const banner = () => rig.page.locator('.app-root .error-banner[role="alert"]');
    let ten: string[] = [];
    let before: string | null = null;

    it('fills the window with tabs, the new-tab button given up at the tenth', async () => {
      if (await history().count()) await history().getByRole('button', { name: 'Fermer', exact: true }).click();
      await expect.poll(() => history().count()).toBe(0);
      const newTab = rig.page.getByRole('complementary', { name: 'Navigation' }).getByRole('button', { name: 'Nouvel onglet' });
      while ((await tabs()).length < 10) {
        const count = (await tabs()).length;
        await newTab.click();
        await expect.poll(async () => (await tabs()).length).toBe(count + 1);
      }
      expect(await newTab.isDisabled()).toBe(true);
      ten = await tabs();
      await rig.page.locator(`.tab-card[data-tab-id="${ten[0]}"]`).click();
      before = await shown();
    });

    it.each([
      { from: 'the history panel', convId: 'conv_rapport_1', ask: (convId: string) => rig.page.locator(`.history-row[data-conv-id="${convId}"]`).click() },
      {
        from: 'a page event',
        convId: 'conv_rapport_2',
        ask: (convId: string) => rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId),
      },
    ])('an eleventh conversation asked from $from says there is no room, and the ten tabs stay', async ({ from, convId, ask }) => {
      if (from === 'the history panel') await open();
      await ask(convId);
      await expect.poll(() => banner().textContent(), { timeout: 10_000 }).toContain(NOTE);
      expect(await tabs()).toEqual(ten);
      expect(await shown()).toBe(before);
      await banner().getByRole('button', { name: "Fermer l'erreur" }).click();
      await expect.poll(() => banner().count()).toBe(0);
    });

    it('a conversation already in a tab still comes forward, with nothing said (twin)', async () => {
      await open();
      await rig.page.locator('.history-row[data-conv-id="conv_archeo"]').click();
      await expect.poll(shown, { timeout: 15_000 }).toBe('conv_archeo');
      expect(await tabs()).toEqual(ten);
      expect(await banner().count()).toBe(0);
    });
  });
});
