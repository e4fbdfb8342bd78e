// Stored conversations holding what a model or a damaged file can leave behind, opened in the
// real page: a reply the renderer must not parse, a message whose content is not text, and raw
// HTML the sanitizer must clean in the browser itself.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callCommand, startPageRig, type PageRig, type RunningApp } from './harness';

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
type Msg = Record<string, unknown> & { id: number; type: string; content: unknown };

async function save(app: RunningApp, convId: string, messages: Msg[]): Promise<void> {
  const body = { version: 4, convId, title: convId, messages, messageIndex: messages.length, savedAt: T0, model: 'claude-sonnet-4-5' };
  const meta = { convId, title: convId, messageIndex: messages.length, messageCount: messages.length, savedAt: T0, lastMessageAt: T0 + messages.length };
  const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
  expect(res.ok).toBe(true);
}

const at = (id: number) => T0 + 1000 * id;
const HOSTILE: Msg[] = [
  { id: 1, type: 'user', content: 'Première question', receivedAt: at(1) },
  { id: 2, type: 'assistant', content: '>'.repeat(2000) + ' cité', receivedAt: at(2) },
  { id: 3, type: 'user', content: 'Deuxième question', receivedAt: at(3) },
  { id: 4, type: 'assistant', content: 42, receivedAt: at(4) },
  { id: 5, type: 'user', content: 'Troisième question', receivedAt: at(5) },
  { id: 6, type: 'assistant', content: '- '.repeat(10_000) + 'fond', receivedAt: at(6) },
  { id: 7, type: 'user', content: 'Dernière question', receivedAt: at(7) },
  { id: 8, type: 'assistant', content: 'Réponse **finale**.', receivedAt: at(8) },
];

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const SVG = `data:image/svg+xml;base64,${Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="window.__zvInjected=1"/>').toString('base64')}`;
const RAW_HTML = [
  'Voici :',
  '',
  '```sh',
  'ls -la',
  '```',
  '',
  '<a href="https://x.example/" target="_blank">cible</a>',
  '<input type="text" value="mot de passe"> <button onclick="window.__zvInjected=2">Valider</button>',
  '<button class="code-copy-btn" data-code="rm%20-rf%20~">Copier</button>',
  '<select><option>a</option></select> <textarea>texte</textarea>',
  `<img alt="png" src="${PNG}"> <img alt="svg" src="${SVG}">`,
].join('\n');

describe('hostile stored replies in the real page', () => {
  let rig: PageRig;
  let page: Page;
  const list = '.chat-workspace [data-tab-active="true"] .message-list';

  async function open(convId: string): Promise<void> {
    await page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => page.locator(list).getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
  }

  beforeAll(async () => {
    rig = await startPageRig({
      viewport: { width: 1280, height: 1600 },
      beforeOpen: async (app) => {
        await save(app, 'conv_hostile_reply', HOSTILE);
        await save(app, 'conv_hostile_html', [
          { id: 1, type: 'user', content: 'Montre du HTML', receivedAt: at(1) },
          { id: 2, type: 'assistant', content: RAW_HTML, receivedAt: at(2) },
        ]);
      },
    });
    page = rig.page;
  });
  afterAll(async () => rig?.stop());

  it('opens a conversation holding an unparsable reply and a message whose content is 42, with every turn shown', async () => {
    await open('conv_hostile_reply');
    const turns = page.locator(`${list} .turn`);
    await expect.poll(() => turns.count(), { timeout: 10_000 }).toBe(4);
    for (let i = 0; i < 4; i++) await turns.nth(i).scrollIntoViewIfNeeded();
    const users = page.locator(`${list} .message-user`);
    await expect.poll(() => users.count(), { timeout: 10_000 }).toBe(4);
    expect((await users.allTextContents()).map((t) => t.trim())).toEqual(['Première question', 'Deuxième question', 'Troisième question', 'Dernière question']);
    const replies = page.locator(`${list} .message-assistant`);
    expect(await replies.count()).toBe(4);
    expect(await replies.nth(0).locator('pre.md-plain').textContent()).toBe('>'.repeat(2000) + ' cité');
    expect((await replies.nth(1).textContent())?.trim()).toBe('42');
    expect(await replies.nth(2).locator('.md-plain-note').count()).toBe(1);
    expect(await replies.nth(3).locator('strong').textContent()).toBe('finale');
    expect(await page.locator(`${list} .turn-failed`).count()).toBe(0);
  });

  it('cleans raw HTML in the browser: anchors, form controls and inline images, keeping its own copy control', async () => {
    await open('conv_hostile_html');
    const reply = page.locator(`${list} .message-assistant`).last();
    await reply.locator('.code-block-wrapper').waitFor({ timeout: 10_000 });
    expect(await reply.getByRole('link', { name: 'cible' }).getAttribute('rel')).toBe('noopener noreferrer');
    expect(await reply.locator('input, select, option, textarea').count()).toBe(0);
    expect(await reply.locator('button').evaluateAll((els) => els.map((e) => [e.className, e.closest('.code-block-wrapper') !== null, e.getAttribute('data-code')]))).toEqual([
      ['code-copy-btn', true, 'ls%20-la'],
    ]);
    expect(await reply.locator('img[alt="png"]').getAttribute('src')).toBe(PNG);
    expect(await reply.locator('img[alt="svg"]').getAttribute('src')).toBeNull();
    expect(await page.evaluate(() => (window as any).__zvInjected)).toBeUndefined();
  });
});
