// The side-by-side panels' step alignment on the real page in the developer flavour: after one
// panel's answer runs much longer than the other's, the next prompt's rows start at the same
// height in both panels (a gap inserted above the shorter panel's row), and turning alignment
// off takes the gaps away.
import { describe, expect, it } from 'vitest';
import { lastUserContent } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

describe('step alignment of the side-by-side panels', () => {
  const rig = pageRig({ signedIn: true, env: { ZENTROVA_FLAVOR: 'developer' }, viewport: { width: 1400, height: 900 } });

  const panel = (label: string) => rig.page.locator(`.tab-mount[data-panel-label="${label}"]`);
  const asked = (text: string) => rig.api.requests.filter((r) => r.path === '/ai/proxy' && String(lastUserContent(r)).includes(text));

  async function broadcast(text: string, replies: string[]): Promise<void> {
    for (const reply of replies) rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([reply])) });
    const row = rig.page.getByRole('toolbar', { name: 'Panneaux VS' });
    await row.getByLabel('Prompt des panneaux').fill(text);
    await row.getByRole('button', { name: 'Envoyer aux 2' }).click();
    await expect.poll(() => asked(text).length, { timeout: 20_000 }).toBe(2);
  }

  /** Each panel's user messages, as their top in the panel's scrolled content. */
  const userTops = (label: string) =>
    panel(label).evaluate((root) =>
      Array.from(root.querySelectorAll<HTMLElement>('.message-user')).map((el) => {
        let list: HTMLElement | null = el.parentElement;
        while (list && list !== root && !/(auto|scroll)/.test(getComputedStyle(list).overflowY)) list = list.parentElement;
        const box = list ?? root;
        return Math.round(el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop);
      }),
    );
  const gapCount = () => rig.page.locator('.tab-mount[data-panel-label] [data-vs-gap]').count();

  it('pads the shorter panel so the next prompt starts level, and lets the toggle take it away', async () => {
    await expect.poll(() => rig.page.evaluate(() => document.querySelector('.chat-workspace') !== null)).toBe(true);
    const field = rig.page.locator('.chat-workspace [data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea');
    await field.fill('/ke-vs');
    await field.press('Enter');
    await expect.poll(() => rig.page.locator('.tab-mount[data-panel-label]').count(), { timeout: 10_000 }).toBe(2);

    const toggle = rig.page.getByRole('button', { name: 'Étapes alignées' });
    expect(await toggle.getAttribute('title')).not.toContain('indisponible');
    expect(await toggle.getAttribute('aria-pressed')).toBe('true');

    const long = Array.from({ length: 24 }, (_v, i) => `Paragraphe ${i + 1} de la longue réponse.`).join('\n\n');
    await broadcast('Première question', [long, 'Courte réponse.']);
    for (const label of ['A', 'B'])
      await expect.poll(() => panel(label).locator('.message-assistant').count(), { timeout: 20_000 }).toBe(1);
    await broadcast('Deuxième question', ['Fin.', 'Fin.']);
    for (const label of ['A', 'B'])
      await expect.poll(() => panel(label).locator('.message-assistant').count(), { timeout: 20_000 }).toBe(2);

    // The last user row stands at the same height in both panels, thanks to an inserted gap.
    await expect.poll(gapCount, { timeout: 10_000 }).toBeGreaterThan(0);
    const level = async () => {
      const [a, b] = [await userTops('A'), await userTops('B')];
      return a.length && b.length ? Math.abs(a.at(-1)! - b.at(-1)!) : Infinity;
    };
    await expect.poll(level, { timeout: 10_000 }).toBeLessThanOrEqual(2);

    await toggle.click();
    await expect.poll(() => toggle.getAttribute('aria-pressed')).toBe('false');
    await expect.poll(gapCount, { timeout: 10_000 }).toBe(0);
  });
});
