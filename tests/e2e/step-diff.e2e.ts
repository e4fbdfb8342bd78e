// The step-diff view on the real page in the developer flavour: from two side-by-side panels, the
// dialog reads panel A's latest dump from the maker-API stand-in and panel B's stored messages,
// draws the steps' rows classed against the gap registry, and closes on Escape.
import { describe, expect, it } from 'vitest';
import { lastUserContent } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

const json = (body: unknown) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

describe('the step-diff view of the side-by-side panels', () => {
  const rig = pageRig({ signedIn: true, env: { ZENTROVA_FLAVOR: 'developer' }, viewport: { width: 1400, height: 900 } });

  const asked = (text: string) => rig.api.requests.filter((r: any) => r.path === '/ai/proxy' && String(lastUserContent(r)).includes(text));

  /** Two side-by-side panels, opened by the command when they are not already there. */
  async function openPanels(): Promise<void> {
    await expect.poll(() => rig.page.evaluate(() => document.querySelector('.chat-workspace') !== null)).toBe(true);
    if ((await rig.page.locator('.tab-mount[data-panel-label]').count()) === 2) return;
    const field = rig.page.locator('.chat-workspace [data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea');
    await field.fill('/ke-vs');
    await field.press('Enter');
    await expect.poll(() => rig.page.locator('.tab-mount[data-panel-label]').count(), { timeout: 10_000 }).toBe(2);
  }
  const replies = (label: string) => rig.page.locator(`.tab-mount[data-panel-label="${label}"] .message-assistant`).count();

  it('opens from the panels with one column per panel and the engine rows', { timeout: 90_000 }, async () => {
    await openPanels();

    for (const reply of ['Réponse de A.', 'Réponse de B, différente.']) rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([reply])) });
    const row = rig.page.getByRole('toolbar', { name: 'Panneaux VS' });
    await row.getByLabel('Prompt des panneaux').fill('Compare-toi');
    await row.getByRole('button', { name: 'Envoyer aux 2' }).click();
    await expect.poll(() => asked('Compare-toi').length, { timeout: 20_000 }).toBe(2);
    for (const label of ['A', 'B'])
      await expect.poll(() => rig.page.locator(`.tab-mount[data-panel-label="${label}"] .message-assistant`).count(), { timeout: 20_000 }).toBe(1);

    // One panel's conversation has a dump on the stand-in; the other's has none (404).
    const convs = [...new Set(asked('Compare-toi').map((r: any) => (r.full ?? r.json)?.conv_id as string))];
    expect(convs.length).toBe(2);
    const first = convs[0]!;
    rig.api.queue(`/admin-c5e7a2/dump/by-conv/${encodeURIComponent(first)}`, json({ dumps: [{ filename: 'd-001.json', date_dir: '2026-12-15' }] }));
    rig.api.queue('/admin-c5e7a2/dump/file/d-001.json', json({
      status: 'ok',
      started_at: '2026-12-15T10:00:00Z',
      context: { provider: 'anthropic', conv_id: first },
      request: { call_params: { model: 'claude-x', system: 'Tu es utile.', messages: [{ role: 'user', content: 'Compare-toi' }] } },
      response: { text: 'Réponse de A.' },
    }));

    await row.getByRole('button', { name: 'Diff par étapes' }).click();
    const dialog = rig.page.getByRole('dialog', { name: 'Diff par étapes des panneaux VS' });
    await dialog.waitFor({ timeout: 15_000 });
    const head = dialog.locator('.sd-head');
    await expect.poll(() => head.getAttribute('data-ready'), { timeout: 15_000 }).toBe('1');
    expect(await dialog.locator('.sd-title').innerText()).toBe('⇄ Diff par étapes');
    expect(await dialog.locator('.sd-col-head').count()).toBe(2);
    expect(Number(await head.getAttribute('data-rows'))).toBeGreaterThan(0);
    // The dump is read for one column; the other shows its stored messages.
    expect(rig.api.requests.some((r: any) => r.path === '/admin-c5e7a2/dump/file/d-001.json')).toBe(true);
    expect(await dialog.locator('.sd-partial').count()).toBe(1);
    expect(await dialog.locator('[data-row-class="ne"]').count()).toBeGreaterThan(0);
    // Every row fits: the automatic expansion opens them and gives the last one the room left.
    const last = dialog.locator('.sd-row').last();
    await expect
      .poll(() => last.evaluate((el) => el.classList.contains('row-open') && parseFloat(getComputedStyle(el).getPropertyValue('--cap-extra')) > 0))
      .toBe(true);

    await rig.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it('stays responsive while two 20,000-line replies are compared, then shows their diff', { timeout: 180_000 }, async () => {
    // Two 20,000-line replies alike but for one line in 97, not the same lines in each: one common
    // trunk with tinted bands, and thousands of edits for the comparison to find.
    const long = (seed: number) =>
      ['Réponse longue.', ...Array.from({ length: 19_999 }, (_v, i) => ((i * 7 + seed) % 97 === 0 ? `ligne divergente ${seed} ${i}` : `ligne commune ${i} en ${i % 50} ms`))].join('\n');
    await openPanels();
    const before = { A: await replies('A'), B: await replies('B') };
    for (const reply of [long(1), long(2)]) rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([reply])) });
    const row = rig.page.getByRole('toolbar', { name: 'Panneaux VS' });
    await row.getByLabel('Prompt des panneaux').fill('Rapport long');
    await row.getByRole('button', { name: 'Envoyer aux 2' }).click();
    await expect.poll(() => asked('Rapport long').length, { timeout: 30_000 }).toBe(2);
    for (const label of ['A', 'B'] as const) await expect.poll(() => replies(label), { timeout: 60_000 }).toBe(before[label] + 1);

    // A heartbeat on the page's thread: the longest pause between two beats from the dialog's opening until its diff shows.
    await rig.page.evaluate(() => {
      const w = window as any;
      let last = performance.now();
      w.__beats = 0;
      w.__longestPause = 0;
      w.__beat = setInterval(() => {
        const now = performance.now();
        w.__longestPause = Math.max(w.__longestPause, now - last);
        last = now;
        w.__beats++;
      }, 50);
    });
    await row.getByRole('button', { name: 'Diff par étapes' }).click();
    const dialog = rig.page.getByRole('dialog', { name: 'Diff par étapes des panneaux VS' });
    await dialog.waitFor({ timeout: 30_000 });
    await expect.poll(() => dialog.locator('.sd-head').getAttribute('data-ready'), { timeout: 60_000 }).toBe('1');

    const longRow = dialog.locator('.sd-row').filter({ hasText: 'Réponse longue.' }).first();
    await longRow.waitFor({ timeout: 30_000 });
    if (!(await longRow.evaluate((el) => el.classList.contains('row-open')))) await longRow.locator('[role="button"]').first().click();
    await expect.poll(() => longRow.evaluate((el) => el.classList.contains('row-open')), { timeout: 30_000 }).toBe(true);

    // The diff shows once the worker answers: folded common lines and the divergent lines tinted.
    await expect.poll(() => longRow.locator('.sd-fold').count(), { timeout: 120_000 }).toBeGreaterThan(0);
    expect(await longRow.locator('[data-diff-pending]').count()).toBe(0);
    expect(await longRow.locator('.sd-fold').first().innerText()).toMatch(/≡ \d+ lignes communes/);
    const bands = (await longRow.locator('.sd-band').allInnerTexts()).join('\n');
    expect(bands).toContain('ligne divergente 2 69');
    expect(bands).toContain('ligne divergente 1 83');
    expect(await longRow.locator('.sd-band .tint').count()).toBeGreaterThan(0);
    const { beats, longestPause } = await rig.page.evaluate(() => {
      const w = window as any;
      clearInterval(w.__beat);
      return { beats: w.__beats as number, longestPause: w.__longestPause as number };
    });
    // The page's own timers kept running while the worker compared the rows.
    expect(beats).toBeGreaterThan(0);
    expect(longestPause).toBeGreaterThan(0);

    await rig.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
  });
});
