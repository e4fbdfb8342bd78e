// Long stored replies in the real page when the render worker cannot help: refused by the
// browser, or loaded but never starting. They show as their text, folded, with a note, and are
// never formatted on the page's thread; a short reply still formats. And "Copier" puts the whole
// text of a reply on the clipboard, past the length the page shows.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, openMainWindow, type RunningApp } from './harness';
import { plainTextOf } from './plainText';
import { appRig } from './rigs';

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
const paragraph = (i: number) => `Paragraphe **${i}** avec du *penché* et \`code\`. ` + 'Texte ordinaire de la réponse. '.repeat(90);
// About 60 KB of ordinary formatting: far past the size the page formats itself.
const LONG = Array.from({ length: 20 }, (_, i) => paragraph(i)).join('\n\n');
// Past the length the page keeps of a text shown as it is.
const HUGE = 'Début **gras**.\n\n' + 'ligne de texte brut\n'.repeat(70_000);
const SHORT = 'Réponse **courte**.';

async function save(app: RunningApp, convId: string, reply: string): Promise<void> {
  const messages = [
    { id: 1, type: 'user', content: 'Question', receivedAt: T0 },
    { id: 2, type: 'assistant', content: reply, receivedAt: T0 + 1000 },
  ];
  const body = { version: 4, convId, title: convId, messages, messageIndex: 2, savedAt: T0, model: 'claude-sonnet-4-5' };
  const meta = { convId, title: convId, messageIndex: 2, messageCount: 2, savedAt: T0, lastMessageAt: T0 + 1000 };
  const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
  expect(res.ok, await res.clone().text()).toBe(true);
}

describe('long replies without the render worker, and their copy', () => {
  const rig = appRig();
  beforeAll(async () => {
    await save(rig.app, 'conv_long', LONG);
    await save(rig.app, 'conv_short', SHORT);
    await save(rig.app, 'conv_huge', HUGE);
  });

  const active = '.chat-workspace [data-tab-active="true"] .message-list';
  async function pageWith(worker: 'normal' | 'refused' | 'silent'): Promise<Page> {
    const page = await rig.browser.newPage({ viewport: { width: 1280, height: 1000 } });
    if (worker === 'refused') await page.route('**/*render.worker*', (route) => route.abort());
    // A worker script that loads and never says it is ready.
    if (worker === 'silent') await page.route('**/*render.worker*', (route) => route.fulfill({ contentType: 'text/javascript', body: 'self.onmessage = () => {};' }));
    await openMainWindow(page, rig.app);
    return page;
  }
  async function open(page: Page, convId: string) {
    await page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => page.locator(active).getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
    return page.locator(`${active} .message-assistant`).last();
  }

  it.each(['refused', 'silent'] as const)('a %s worker leaves a long reply as its text with the note, and a short one formatted', async (worker) => {
    const page = await pageWith(worker);
    try {
      const reply = await open(page, 'conv_long');
      await expect.poll(() => reply.locator('.md-plain-note').first().textContent(), { timeout: 20_000 }).toContain('Mise en forme désactivée');
      expect(await reply.locator('details.md-folded').count()).toBe(1);
      expect(await plainTextOf(reply)).toBe(LONG);
      // Nothing of it was formatted on the page.
      expect(await reply.locator('strong, em').count()).toBe(0);
      const short = await open(page, 'conv_short');
      await expect.poll(() => short.locator('strong').textContent(), { timeout: 15_000 }).toBe('courte');
    } finally {
      await page.close();
    }
  });

  it('formats the same long reply with a working worker (twin)', async () => {
    const page = await pageWith('normal');
    try {
      const reply = await open(page, 'conv_long');
      await expect.poll(() => reply.locator('p > strong').count(), { timeout: 20_000 }).toBe(20);
      expect(await reply.locator('.md-plain-note').count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it.each([
    { convId: 'conv_long', text: LONG, shown: '<strong>0</strong>' },
    { convId: 'conv_huge', text: HUGE, shown: 'Texte coupé' },
  ])('"Copier" on $convId puts the HTML shown and the whole text on the clipboard', async ({ convId, text, shown }) => {
    const page = await pageWith('normal');
    try {
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      const reply = await open(page, convId);
      await expect.poll(() => reply.innerHTML(), { timeout: 20_000 }).toContain(shown);
      const copy = page.locator(`${active} .footer-copy`);
      await copy.click();
      await expect.poll(() => copy.textContent(), { timeout: 10_000 }).toBe('Copié');
      const board = await page.evaluate(async () => {
        const [item] = await navigator.clipboard.read();
        const read = async (type: string) => (item!.types.includes(type) ? (await item!.getType(type)).text() : '');
        return { text: await read('text/plain'), html: await read('text/html') };
      });
      expect(board.text).toBe(text);
      expect(board.html).toContain(shown);
    } finally {
      await page.close();
    }
  });
});
