// Stored conversations holding what a model or a damaged file can leave behind, opened in the
// real page: a reply the renderer must not parse, a message whose content is not text, and raw
// HTML the sanitizer must clean in the browser itself; and a hostile reply streamed live.
import { describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { callCommand, type RunningApp } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { keyGivenOnce } from './agentPage';
import { longTasks } from './longTasks';
import { pageRig } from './rigs';

// The list may draw its turns again while a conversation settles, even after a scroll found one:
// the scroll is tried again until one holds.
const scrolledIntoView = (turn: Locator) =>
  expect.poll(() => turn.scrollIntoViewIfNeeded({ timeout: 2_000 }).then(() => true, () => false), { timeout: 20_000 }).toBe(true);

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

// Shapes whose parse or layout once held the page for seconds, each with a twin that must still
// render as before. A hostile reply ends as text shown as it is, folded, with a line saying why.
const pipeless = (rows: number) => 'a | b\n--- | ---\n' + Array.from({ length: rows }, (_, i) => `${i} | valeur ${i}`).join('\n');
const HOSTILE_MARKDOWN: Array<{ name: string; text: string }> = [
  { name: 'emphasis nested 4,000 deep', text: '*a '.repeat(4000) + 'x' + ' b*'.repeat(4000) },
  { name: 'two emphasis marks interleaved 20,000 times', text: '*a _b '.repeat(20_000) },
  { name: 'a 10,000-row table without leading pipes', text: pipeless(10_000) },
  { name: '5,000 unlabelled code blocks', text: Array.from({ length: 5000 }, (_, i) => '```\nx = ' + i + '\n```').join('\n\n') },
  { name: '80,000 reference links', text: '[a]: https://example.com/\n\n' + '[a]'.repeat(80_000) },
  { name: 'a 20,000-item list', text: Array.from({ length: 20_000 }, (_, i) => `- item ${i}`).join('\n') },
];
const TWINS: Array<{ name: string; text: string; selector: string; count: number }> = [
  { name: 'emphasis in normal prose', text: 'Un mot *penché*, un **gras** et un _autre_ dans la phrase.', selector: 'em, strong', count: 3 },
  { name: 'a 100-row table without leading pipes', text: pipeless(100), selector: 'tbody tr', count: 100 },
  { name: 'five labelled code blocks', text: Array.from({ length: 5 }, (_, i) => '```js\nconst x = ' + i + ';\n```').join('\n\n'), selector: '.code-block-wrapper pre code .hljs-keyword', count: 5 },
  { name: 'fifty links', text: Array.from({ length: 50 }, (_, i) => `[lien ${i}](https://example.com/${i})`).join(' '), selector: 'a[href^="https://example.com/"]', count: 50 },
];
const markdownConv = (i: number) => `conv_markdown_${i}`;
const TWINS_CONV = 'conv_markdown_twins';

describe('hostile stored replies in the real page', () => {
  const giveKey = keyGivenOnce('zk-e2e-hostile');
  const active = '.chat-workspace [data-tab-active="true"]';
  const list = `${active} .message-list`;

  async function open(convId: string): Promise<void> {
    await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => rig.page.locator(list).getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
  }

  const rig = pageRig({
      viewport: { width: 1280, height: 1600 },
      beforeOpen: async (app) => {
        await save(app, 'conv_hostile_reply', HOSTILE);
        for (const [i, row] of HOSTILE_MARKDOWN.entries())
          await save(app, markdownConv(i), [
            { id: 1, type: 'user', content: row.name, receivedAt: at(1) },
            { id: 2, type: 'assistant', content: row.text, receivedAt: at(2) },
          ]);
        // The twins share one conversation: the page keeps a bounded number of tabs open.
        await save(
          app,
          TWINS_CONV,
          TWINS.flatMap((row, i) => [
            { id: 2 * i + 1, type: 'user', content: row.name, receivedAt: at(2 * i + 1) },
            { id: 2 * i + 2, type: 'assistant', content: row.text, receivedAt: at(2 * i + 2) },
          ]),
        );
        await save(app, 'conv_hostile_html', [
          { id: 1, type: 'user', content: 'Montre du HTML', receivedAt: at(1) },
          { id: 2, type: 'assistant', content: RAW_HTML, receivedAt: at(2) },
        ]);
      },
    });

  it('opens a conversation holding an unparsable reply and a message whose content is 42, with every turn shown', async () => {
    await open('conv_hostile_reply');
    const turns = rig.page.locator(`${list} .turn`);
    await expect.poll(() => turns.count(), { timeout: 10_000 }).toBe(4);
    for (let i = 0; i < 4; i++) await scrolledIntoView(turns.nth(i));
    const users = rig.page.locator(`${list} .message-user`);
    await expect.poll(() => users.count(), { timeout: 10_000 }).toBe(4);
    expect((await users.allTextContents()).map((t) => t.trim())).toEqual(['Première question', 'Deuxième question', 'Troisième question', 'Dernière question']);
    const replies = rig.page.locator(`${list} .message-assistant`);
    expect(await replies.count()).toBe(4);
    expect(await replies.nth(0).locator('pre.md-plain').textContent()).toBe('>'.repeat(2000) + ' cité');
    expect((await replies.nth(1).textContent())?.trim()).toBe('42');
    expect(await replies.nth(2).locator('.md-plain-note').count()).toBe(1);
    expect(await replies.nth(3).locator('strong').textContent()).toBe('finale');
    expect(await rig.page.locator(`${list} .turn-failed`).count()).toBe(0);
  });

  it('cleans raw HTML in the browser: anchors, form controls and inline images, keeping its own copy control', async () => {
    await open('conv_hostile_html');
    const reply = rig.page.locator(`${list} .message-assistant`).last();
    await reply.locator('.code-block-wrapper').waitFor({ timeout: 10_000 });
    expect(await reply.getByRole('link', { name: 'cible' }).getAttribute('rel')).toBe('noopener noreferrer');
    expect(await reply.locator('input, select, option, textarea').count()).toBe(0);
    expect(await reply.locator('button').evaluateAll((els) => els.map((e) => [e.className, e.closest('.code-block-wrapper') !== null, e.getAttribute('data-code')]))).toEqual([
      ['code-copy-btn', true, 'ls%20-la'],
    ]);
    expect(await reply.locator('img[alt="png"]').getAttribute('src')).toBe(PNG);
    expect(await reply.locator('img[alt="svg"]').getAttribute('src')).toBeNull();
    expect(await rig.page.evaluate(() => (window as any).__zvInjected)).toBeUndefined();
  });

  describe('Rendering under hostile Markdown', () => {
    // The bounds are loose on purpose (a busy machine stretches every task): the old freezes took 2.6 to 24 s.
    const { start: startHeartbeat, worstGap, longest: longestTask } = longTasks(() => rig.page);
    const reply = () => rig.page.locator(`${list} .message-assistant`).last();

    it.each(HOSTILE_MARKDOWN.map((row, i) => ({ ...row, i })))('$name ends as folded text with the reason, the page responsive throughout', async ({ i }) => {
      await startHeartbeat();
      await open(markdownConv(i));
      await reply().locator('.md-plain-text .md-plain-note').first().waitFor({ timeout: 20_000 });
      expect(await reply().locator('.md-plain-text details.md-folded pre.md-plain').count()).toBeGreaterThan(0);
      expect(await reply().locator('em, li, td, a[href]').count()).toBe(0);
      // Nothing the page draws later may hold it either: the heartbeat runs on a while.
      const settled = await worstGap();
      await rig.page.waitForTimeout(500);
      expect(Math.max(settled, await worstGap())).toBeLessThan(5000);
      expect(await longestTask(HOSTILE_MARKDOWN[i]!.name)).toBeLessThan(2000);
    });

    it.each(TWINS.map((row, i) => ({ ...row, i })))('$name renders as before', async ({ i, text, selector, count }) => {
      await startHeartbeat();
      if ((await rig.page.locator(list).getAttribute('data-conv-id')) !== TWINS_CONV) await open(TWINS_CONV);
      await expect.poll(() => rig.page.locator(`${list} .turn`).count(), { timeout: 10_000 }).toBe(TWINS.length);
      const turn = rig.page.locator(`${list} .turn`).nth(i);
      await scrolledIntoView(turn);
      const twin = turn.locator('.message-assistant');
      await expect.poll(() => twin.locator(selector).count(), { timeout: 20_000 }).toBe(count);
      expect(await twin.locator('.md-plain-note').count()).toBe(0);
      expect(await worstGap()).toBeLessThan(5000);
      expect(await longestTask(TWINS[i]!.name)).toBeLessThan(2000);
      // Past a short text, rendered by the worker, not by the page's fallback.
      if (text.length > 1000) expect(rig.page.workers().some((w) => /render\.worker/.test(w.url()))).toBe(true);
    });

    it('opens only the head of a long text shown as it is, and one more slice per « afficher la suite »', async () => {
      await open(markdownConv(HOSTILE_MARKDOWN.length - 1));
      const fold = reply().locator('.md-plain-text details.md-folded').first();
      await fold.locator(':scope > summary').click();
      const more = fold.locator(':scope > details.md-more > summary');
      await more.waitFor();
      expect(await fold.locator('pre.md-plain:visible').count()).toBe(1);
      await more.click();
      await expect.poll(() => fold.locator('pre.md-plain:visible').count()).toBe(2);
    });

    it('streams a 20,000-item list with the page responsive: drawn in part, the rest frozen as text, then formatted within the bounds', async () => {
      const items = HOSTILE_MARKDOWN.find((row) => row.name === 'a 20,000-item list')!.text;
      const pieces = items.match(/[\s\S]{1,20000}/g)!;
      const events = sseChunks(textReplyEvents(pieces));
      // message_start and the block's start, each piece a little apart, and the end held.
      const [start, block] = events;
      const deltas = events.slice(2, 2 + pieces.length).map((data) => ({ data, delayMs: 150 }));
      let release!: () => void;
      const held = new Promise<void>((r) => (release = r));
      rig.api.queue('/ai/proxy', { chunks: [start!, block!, ...deltas, { data: events.slice(2 + pieces.length).join(''), waitFor: held }] });
      await startHeartbeat();
      try {
        await rig.page.locator(`${active} [aria-label="Zone de saisie chat"] textarea`).fill('Une liste immense');
        await rig.page.locator(active).getByRole('button', { name: 'Envoyer' }).click();
        await giveKey(rig.page);
        // The head drawn, the text past the element bound frozen, and past the frozen bound folded.
        const live = rig.page.locator(`${list} .message-assistant.streaming`);
        const folded = live.locator('details.prog-more:not([open]) pre.prog-frozen.prog-rest');
        await expect.poll(() => folded.textContent().catch(() => ''), { timeout: 30_000 }).toContain('- item 19999');
        expect(await live.locator('.prog-li').count()).toBeGreaterThan(0);
        expect(await live.locator('*').count()).toBeLessThanOrEqual(1000);
        expect(await live.locator('pre.prog-frozen.prog-rest').count()).toBe(2);
        expect(await longestTask('a 20,000-item list, while it streams')).toBeLessThan(2000);
      } finally {
        release();
      }
      await reply().locator('.md-plain-text .md-plain-note').first().waitFor({ timeout: 20_000 });
      expect(await rig.page.locator(`${list} .message-assistant.streaming`).count()).toBe(0);
      expect(await worstGap()).toBeLessThan(5000);
      expect(await longestTask('a 20,000-item list, streamed')).toBeLessThan(2000);
    });
  });
});
