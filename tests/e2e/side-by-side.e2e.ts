// The side-by-side panels in the developer flavour of the real page: `/ke-vs` shows two panels
// whose own composers give way to the shared input, a broadcast reaches both conversations, the
// split mode brings the composers back and `/ke-vs off` leaves. The public flavour has none of it.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { lastUserContent } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

async function slash(page: Page, text: string): Promise<void> {
  const field = page.locator('.chat-workspace [data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea');
  await field.fill(text);
  await field.press('Enter');
}

describe('side-by-side panels in the developer flavour', () => {
  const rig = pageRig({ signedIn: true, env: { ZENTROVA_FLAVOR: 'developer' }, viewport: { width: 1400, height: 900 } });

  const panels = () => rig.page.locator('.tab-mount[data-panel-label]');
  const composersShown = () => rig.page.locator('.tab-mount[data-panel-label] [aria-label="Zone de saisie chat"] textarea:visible').count();

  it('enters with /ke-vs, broadcasts one prompt to both panels and leaves with /ke-vs off', async () => {
    // The flavour is served after the first frame; the command follows it.
    await expect.poll(() => rig.page.evaluate(() => document.querySelector('.chat-workspace') !== null)).toBe(true);
    await slash(rig.page, '/ke-vs');
    await expect.poll(() => panels().count(), { timeout: 10_000 }).toBe(2);
    expect(await panels().evaluateAll((els) => els.map((e) => e.getAttribute('data-panel-label')))).toEqual(['A', 'B']);
    // Shared input: the panels' own composers are hidden, the broadcast row is there.
    const row = rig.page.getByRole('toolbar', { name: 'Panneaux VS' });
    await row.waitFor();
    await expect.poll(composersShown).toBe(0);

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Réponse du panneau.'])) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Réponse du panneau.'])) });
    await row.getByLabel('Prompt des panneaux').fill('Compare ces deux approches');
    await row.getByRole('button', { name: 'Envoyer aux 2' }).click();
    const asked = () => rig.api.requests.filter((r) => r.path === '/ai/proxy' && String(lastUserContent(r)).includes('Compare ces deux approches'));
    await expect.poll(() => asked().length, { timeout: 20_000 }).toBe(2);
    for (const label of ['A', 'B']) {
      const panel = rig.page.locator(`.tab-mount[data-panel-label="${label}"]`);
      await expect.poll(() => panel.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Réponse du panneau.');
    }
    // The two panels are two conversations.
    const convIds = new Set(asked().map((r) => JSON.parse(r.body).conv_id ?? JSON.parse(r.body).conversation_id));
    expect(convIds.size).toBe(2);

    // Split mode: each panel has its composer again.
    await row.getByRole('button', { name: '⇇ 2 zones' }).click();
    await expect.poll(composersShown).toBe(2);

    await slash(rig.page, '/ke-vs off');
    await expect.poll(() => panels().count()).toBe(0);
    await expect.poll(() => row.count()).toBe(0);
  });

  it('answers /ke-vs git with the worktree refusal when no project is open', async () => {
    await slash(rig.page, '/ke-vs git');
    await expect.poll(() => panels().count(), { timeout: 10_000 }).toBe(2);
    await expect
      .poll(() => rig.page.locator('.chat-workspace [data-tab-active="true"] .chat-view').textContent(), { timeout: 10_000 })
      .toContain('Aucun projet ouvert — ouvre un projet avant');
    // Shared input: the panels' composers are hidden, the row's own button leaves.
    await rig.page.getByRole('toolbar', { name: 'Panneaux VS' }).getByRole('button', { name: '✕ vs' }).click();
    await expect.poll(() => panels().count()).toBe(0);
  });

  it('launches a repair in two variants: two new tabs shown as panels, each sent its own child command', async () => {
    const project = join(rig.app.home, 'projets', 'variantes');
    mkdirSync(project, { recursive: true });
    await rig.page.evaluate(
      (path) =>
        new Promise<unknown>((resolve) => {
          window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path } }));
        }),
      project,
    );
    const before = await rig.page.locator('.tab-mount').count();
    await slash(rig.page, '/ke-fix 1a2b3c4d --vs 2');
    await expect.poll(() => rig.page.locator('.tab-mount').count(), { timeout: 10_000 }).toBe(before + 2);
    await expect.poll(() => panels().count(), { timeout: 10_000 }).toBe(2);
    // Each variant got its child command, with its letter and the launch's shared context.
    const sent = async (label: string) => rig.page.locator(`.tab-mount[data-panel-label="${label}"] .message-user`).allTextContents();
    await expect.poll(async () => (await sent('A')).join(' '), { timeout: 15_000 }).toMatch(/\/ke-fix 1a2b3c4d --variant a --vs-context [0-9a-f-]{36}/);
    await expect.poll(async () => (await sent('B')).join(' '), { timeout: 15_000 }).toMatch(/\/ke-fix 1a2b3c4d --variant b --vs-context [0-9a-f-]{36}/);
    await rig.page.getByRole('toolbar', { name: 'Panneaux VS' }).getByRole('button', { name: '✕ vs' }).click();
    await expect.poll(() => panels().count()).toBe(0);
  });
});

describe('side-by-side panels in the public flavour', () => {
  const rig = pageRig({ signedIn: true });

  it('has no /ke-vs: the text goes to the model and no panel shows', async () => {
    const page = rig.page;
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Réponse ordinaire.'])) });
    await slash(page, '/ke-vs');
    await expect
      .poll(() => page.locator('.chat-workspace [data-tab-active="true"] .message-assistant').last().textContent(), { timeout: 20_000 })
      .toContain('Réponse ordinaire.');
    expect(await page.locator('.tab-mount[data-panel-label]').count()).toBe(0);
    expect(await page.getByRole('toolbar', { name: 'Panneaux VS' }).count()).toBe(0);
  });
});
