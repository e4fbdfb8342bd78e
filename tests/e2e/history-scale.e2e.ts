// Ten thousand conversations saved through the real back end, listed in the real page: the
// history panel draws a screen of them, keyboard and search reach any, and a title holding a
// direction override shows the override as a mark instead of reversing the name.
import { describe, expect, it } from 'vitest';
import { callCommand, type RunningApp } from './harness';
import { pageRig } from './rigs';

const COUNT = 10_000;
const MIN = 60_000;
const BIDI_TITLE = 'fichier\u202etxt.exe';

async function saveAll(app: RunningApp, now: number): Promise<void> {
  const save = async (i: number) => {
    const at = now - (i + 10) * MIN;
    const convId = `conv_${String(i).padStart(5, '0')}`;
    const title = i === 0 ? BIDI_TITLE : `Conversation ${i}`;
    const messages = [
      { id: 1, type: 'user', content: `Question ${i}`, receivedAt: at - 1000 },
      { id: 2, type: 'assistant', content: i === 9876 ? 'Réponse sur la stratigraphiezq' : `Réponse ${i}`, receivedAt: at },
    ];
    const body = { version: 4, convId, title, messages, messageIndex: 2, savedAt: at, model: 'claude-sonnet-4-5' };
    const meta = { convId, title, messageIndex: 2, messageCount: 2, savedAt: at, lastMessageAt: at };
    const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
    if (!res.ok) throw new Error(`conv_save ${convId}: ${await res.text()}`);
  };
  const lanes = 16;
  await Promise.all(Array.from({ length: lanes }, async (_, lane) => {
    for (let i = lane; i < COUNT; i += lanes) await save(i);
  }));
}

describe('a history of ten thousand conversations', () => {
  const now = Date.now();

  const rig = pageRig({ viewport: { width: 1280, height: 800 }, beforeOpen: (app) => saveAll(app, now), setupTimeout: 600_000 });

  const history = () => rig.page.getByRole('dialog', { name: 'Historique conversations' });
  const rows = () => history().locator('.history-row');
  const focused = () => history().locator('.history-row.focused').getAttribute('data-conv-id');

  it('draws at most a screen of rows plus the margin, and the list scrolls the whole height', async () => {
    await rig.page.getByRole('button', { name: 'Historique' }).click();
    await history().waitFor();
    await expect.poll(() => rows().count(), { timeout: 30_000 }).toBeGreaterThan(10);
    expect(await rows().count()).toBeLessThan(120);
    expect(await history().locator('.history-section h3').first().textContent()).toContain(`${COUNT}`);
    const list = history().locator('.history-list');
    const height = await list.evaluate((el) => el.scrollHeight);
    expect(height).toBeGreaterThan(COUNT * 15);
    await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await expect.poll(async () => (await rows().first().getAttribute('data-conv-id'))! > 'conv_04000', { timeout: 10_000 }).toBe(true);
    expect(await rows().count()).toBeLessThan(120);
  });

  it('reaches the last and the first conversation with the keyboard', async () => {
    await history().locator('.history-list').click({ position: { x: 3, y: 3 } });
    await rig.page.keyboard.press('End');
    await expect.poll(focused, { timeout: 10_000 }).toBe(`conv_0${COUNT - 1}`);
    await rig.page.keyboard.press('Home');
    await expect.poll(focused, { timeout: 10_000 }).toBe('conv_00000');
    await rig.page.keyboard.press('ArrowUp');
    await expect.poll(focused, { timeout: 10_000 }).toBe(`conv_0${COUNT - 1}`);
    expect(await rows().count()).toBeLessThan(120);
  });

  it('shows the title with a direction override as written, the override as a mark', async () => {
    await rig.page.keyboard.press('Home');
    const row = history().locator('.history-row[data-conv-id="conv_00000"] .title');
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

  it('searches the whole history and lists what it found', async () => {
    await history().getByLabel("Rechercher dans l'historique").fill('stratigraphiezq');
    // The index may still be taking in ten thousand conversations: the search is asked again until it finds it.
    await expect
      .poll(async () => {
        await history().getByLabel("Rechercher dans l'historique").fill('stratigraphiezq ');
        await history().getByLabel("Rechercher dans l'historique").fill('stratigraphiezq');
        return rows().evaluateAll((els) => els.map((e) => e.getAttribute('data-conv-id')));
      }, { timeout: 120_000, interval: 1000 })
      .toEqual(['conv_09876']);
  });
});
