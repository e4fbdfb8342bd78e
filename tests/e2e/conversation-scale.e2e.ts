// A conversation of five thousand messages opened in the real page: the last reply shown at the
// bottom, the page responsive as it opens and as the list is scrolled to its first message, a
// screen of turns drawn, its file written again by a delta that sends none of its messages; and
// its twin of sixty messages going through the same steps.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { ipcCallsOf, type IpcCall } from './harness';
import { pageRig, watchLongTasks } from './rigs';
import { conversationsFolder, writeConversations } from './storeFiles';

const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
// The longest task a step may take on a loaded machine; `make bench` holds the 200 ms goal.
const TASK_BOUND_MS = 1500;

/** Questions and formatted replies, one turn every two messages. */
function longConversation(count: number) {
  return Array.from({ length: count }, (_, k) => {
    const i = k + 1;
    const content =
      i % 2
        ? `Question ${i} : que donne le tableau ?`
        : `Réponse ${i}\n\n- un **point** sur la marge\n- un *écart* de \`${i}\` €\n\n${'Une ligne de texte assez longue pour passer à la ligne. '.repeat(4)}`;
    return { id: i, type: i % 2 ? 'user' : 'assistant', content, receivedAt: T0 + i * 1000 };
  });
}

const ROWS = [
  { name: 'five thousand messages', convId: 'conv_scale_5000', count: 5000 },
  { name: 'its twin of sixty', convId: 'conv_scale_60', count: 60 },
];

describe('a long conversation in the real page', () => {
  const rig = pageRig({
    viewport: { width: 1280, height: 800 },
    beforeStart: (home) =>
      writeConversations(
        home,
        ROWS.map((r) => ({ convId: r.convId, title: r.name, messages: longConversation(r.count), savedAt: T0 + r.count * 1000 })),
      ),
  });
  const list = '.chat-workspace [data-tab-active="true"] .message-list';
  const message = (id: number) => rig.page.locator(`${list} .message[data-msg-id="${id}"]`);

  describe.each(ROWS)('$name', ({ name, convId, count }) => {
    let longest: (row: string) => Promise<number>;
    const writes: IpcCall[] = [];
    beforeAll(() => {
      rig.page.on('request', (r) => writes.push(...ipcCallsOf(r).filter((c) => c.cmd.startsWith('conv_save') && c.args.convId === convId)));
    });

    it('opens on its last reply at the bottom, a screen of turns drawn, the page responsive', async () => {
      longest = await watchLongTasks(rig.page);
      await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
      await expect.poll(() => rig.page.locator(list).getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
      await expect.poll(() => message(count).count(), { timeout: 15_000 }).toBe(1);
      await expect.poll(() => rig.page.locator(list).getAttribute('data-bottom-lock')).toBe('true');
      const el = rig.page.locator(list);
      await expect.poll(() => el.evaluate((n) => n.scrollHeight - n.scrollTop - n.clientHeight), { timeout: 10_000 }).toBeLessThan(100);
      expect(await rig.page.locator(`${list} .row`).count()).toBeLessThan(200);
      expect(await longest(`${name}: open`)).toBeLessThan(TASK_BOUND_MS);
    });

    it('reaches its first message when scrolled to the top, the page responsive', async () => {
      const el = rig.page.locator(list);
      await expect
        .poll(
          async () => {
            await el.evaluate((n) => (n.scrollTop = 0));
            return message(1).count();
          },
          { timeout: 20_000, interval: 250 },
        )
        .toBe(1);
      const top = await message(1).evaluate((m) => m.getBoundingClientRect().top);
      const box = (await el.boundingBox())!;
      expect(top).toBeGreaterThanOrEqual(box.y - 1);
      expect(top).toBeLessThan(box.y + box.height);
      expect(await el.getAttribute('data-bottom-lock')).toBe('false');
      expect(await rig.page.locator(`${list} .row`).count()).toBeLessThan(200);
      expect(await longest(`${name}: scroll to the top`)).toBeLessThan(TASK_BOUND_MS);
    });

    it('is written again by a delta that sends none of its messages, its file keeping them all', async () => {
      // The stored file holds no system prompt: the opened conversation's header differs from it.
      await expect.poll(() => writes.length, { timeout: 15_000 }).toBeGreaterThan(0);
      expect(writes.map((c) => c.cmd)).not.toContain('conv_save');
      for (const c of writes) expect(JSON.parse(c.args.delta as string).messageDeltas).toEqual([]);
      const file = () => JSON.parse(readFileSync(join(conversationsFolder(rig.app.home), `conv__${convId}.json`), 'utf8'));
      await expect.poll(() => typeof file().systemPrompt, { timeout: 15_000 }).toBe('string');
      expect(file().messages).toEqual(longConversation(count));
    });

    it('comes back to its last reply and follows the bottom again', async () => {
      const el = rig.page.locator(list);
      await rig.page.getByRole('button', { name: 'Aller en bas' }).click();
      await expect.poll(() => el.getAttribute('data-bottom-lock')).toBe('true');
      await expect.poll(() => message(count).count(), { timeout: 15_000 }).toBe(1);
      await expect.poll(() => el.evaluate((n) => n.scrollHeight - n.scrollTop - n.clientHeight), { timeout: 10_000 }).toBeLessThan(100);
      expect(await longest(`${name}: back to the bottom`)).toBeLessThan(TASK_BOUND_MS);
    });
  });
});
