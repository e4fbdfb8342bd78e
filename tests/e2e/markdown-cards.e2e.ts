// Markdown the page shows besides replies, in the real page: a stored system card, a question the
// model streams and one left pending in a stored conversation. Past a short text it renders in the
// worker within its deadline, as replies do: the paragraph of "|" lines that once held the page
// for seconds ends as its text with the note, and a table of the same kind is still formatted.
import { beforeAll, describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { callCommand, type RunningApp } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { keyGivenOnce, openProjectInActiveTab, toolCallChunks } from './agentPage';
import { longTasks } from './longTasks';
import { plainTextOf } from './plainText';
import { pageRig, projectIn } from './rigs';

// 1,200 lines of ten emphasis runs, the first half opening and the second closing: lines holding a
// "|" with no delimiter row continue one paragraph, whose parse grows with the square of its runs.
const runs = (i: number) => Array.from({ length: 10 }, () => (i < 600 ? '*a' : 'a*')).join(' ');
const PIPES = Array.from({ length: 1200 }, (_, i) => `${i} | ${runs(i)} |`).join('\n');
// Its twin: a real table, each cell its own inline text.
const TABLE = '| a | b | c |\n|---|---|---|\n' + Array.from({ length: 333 }, (_, i) => `| *x* | **y** | ${i} |`).join('\n');
const SHAPES = [
  { shape: 'the 45 KB paragraph of | lines', text: PIPES, hostile: true },
  { shape: 'its twin, a 333-row table', text: TABLE, hostile: false },
];

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
const cardConv = (hostile: boolean) => `conv_md_card_${hostile ? 'hostile' : 'twin'}`;
const questionConv = (hostile: boolean) => `conv_md_question_${hostile ? 'hostile' : 'twin'}`;

async function save(app: RunningApp, convId: string, messages: Array<Record<string, unknown>>): Promise<void> {
  const body = { version: 4, convId, title: convId, messages, messageIndex: messages.length, savedAt: T0, model: 'claude-sonnet-4-5' };
  const meta = { convId, title: convId, messageIndex: messages.length, messageCount: messages.length, savedAt: T0, lastMessageAt: T0 + messages.length };
  const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
  expect(res.ok, await res.clone().text()).toBe(true);
}

describe('Markdown of cards and questions in the real page', () => {
  const giveKey = keyGivenOnce('zk-e2e-md-cards');
  const active = '.chat-workspace [data-tab-active="true"]';
  const list = `${active} .message-list`;
  const question = () => rig.page.getByRole('dialog', { name: "Question de l'agent" });
  const idle = () => expect.poll(() => rig.page.locator(`${active} .chat-view`).getAttribute('data-chat-state'), { timeout: 30_000 }).toBe('idle');

  const rig = pageRig({
    viewport: { width: 1280, height: 1000 },
    beforeOpen: async (app) => {
      for (const { text, hostile } of SHAPES) {
        await save(app, cardConv(hostile), [
          { id: 1, type: 'user', content: 'Montre la carte', receivedAt: T0 },
          { id: 2, type: 'system', format: 'card', content: text, receivedAt: T0 + 1000 },
        ]);
        await save(app, questionConv(hostile), [
          { id: 1, type: 'user', content: 'Pose ta question', receivedAt: T0 },
          { id: 2, type: 'assistant', content: 'Une question :', receivedAt: T0 + 1000 },
          { id: 3, type: 'tool', content: '', receivedAt: T0 + 2000, toolEvent: { id: `toolu_md_${hostile}`, name: 'ask_user', status: 'pending_approval', input: { question: text, options: ['Oui', 'Non'] } } },
        ]);
      }
    },
  });
  const { start, worstGap, longest } = longTasks(() => rig.page);

  beforeAll(async () => {
    await openProjectInActiveTab(rig.page, projectIn(rig.app, 'markdown-cartes'));
  });

  async function open(convId: string): Promise<void> {
    await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => rig.page.locator(list).getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
  }

  /** Answers the question shown, the model then ending its turn. */
  async function answer(): Promise<void> {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Noté.'])) });
    await question().locator('.ask-user-option', { hasText: 'Oui' }).click();
    await giveKey(rig.page);
    await idle();
  }

  const PLACES: Array<{ place: string; show: (text: string, hostile: boolean) => Promise<Locator>; done?: () => Promise<void> }> = [
    {
      place: 'a stored system card',
      show: async (_text, hostile) => {
        await open(cardConv(hostile));
        return rig.page.locator(`${list} .message-system-card`);
      },
    },
    {
      place: 'a streamed ask_user question',
      show: async (text, hostile) => {
        rig.api.queue('/ai/proxy', { chunks: toolCallChunks(`toolu_live_${hostile}`, 'ask_user', { question: text, options: ['Oui', 'Non'] }) });
        await rig.page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:new-conversation')));
        await rig.page.locator(`${active} [aria-label="Zone de saisie chat"] textarea`).fill('Pose-moi une question');
        await rig.page.locator(active).getByRole('button', { name: 'Envoyer' }).click();
        await giveKey(rig.page);
        await question().waitFor({ timeout: 30_000 });
        return question().locator('.ask-user-question');
      },
      done: answer,
    },
    {
      place: 'a stored pending ask_user question',
      show: async (_text, hostile) => {
        await open(questionConv(hostile));
        await question().waitFor({ timeout: 30_000 });
        return question().locator('.ask-user-question');
      },
      done: answer,
    },
  ];

  it.each(PLACES.flatMap((place) => SHAPES.map((shape) => ({ ...place, ...shape }))))('$place holding $shape', async ({ place, shape, text, hostile, show, done }) => {
    await start();
    const shown = await show(text, hostile);
    if (hostile) {
      // As it is, folded, with why; never formatted on the page's thread.
      await expect.poll(() => shown.locator('.md-plain-note').first().textContent(), { timeout: 30_000 }).toContain('marques de mise en forme');
      expect(await plainTextOf(shown)).toBe(text);
      expect(await shown.locator('em, strong').count()).toBe(0);
    } else {
      await expect.poll(() => shown.locator('table td em').count(), { timeout: 30_000 }).toBe(333);
      expect(await shown.locator('table td strong').count()).toBe(333);
      expect(await shown.locator('.md-plain-note').count()).toBe(0);
    }
    // Nothing drawn later may hold the page either: the heartbeat runs on a while.
    await rig.page.waitForTimeout(500);
    expect(await worstGap()).toBeLessThan(5000);
    expect(await longest(`${place}, ${shape}`)).toBeLessThan(2000);
    await done?.();
  });
});
