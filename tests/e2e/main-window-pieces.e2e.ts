// Small pieces of the main window on the real page: the open-project picker finding a project
// folder of the home and opening it, and the user's message snapped near the top while its answer
// grows (or the bottom followed when snapping is off).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

const withProjects = (home: string) => {
  mkdirSync(join(home, 'dev', 'chantier-nord'), { recursive: true });
  writeFileSync(join(home, 'dev', 'chantier-nord', 'package.json'), '{}');
  mkdirSync(join(home, 'dev', 'node_modules', 'piege'), { recursive: true });
  writeFileSync(join(home, 'dev', 'node_modules', 'piege', 'package.json'), '{}');
};

const field = (page: Page) => page.locator('.chat-workspace [data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea');
const longReply = (n: number) => Array.from({ length: n }, (_, i) => `Ligne ${i + 1} de la réponse.\n\n`);

describe.each([
  ['on', 1],
  ['off', 0],
])('the main window with snapping %s', (_label, snapOn) => {
  const rig = pageRig({
    signedIn: true,
    beforeStart: withProjects,
    viewport: { width: 1200, height: 800 },
    beforeLoad: (p) => p.addInitScript((on) => localStorage.setItem('zvd_cssConfig_v1', JSON.stringify({ snap_user_to_top: on })), snapOn),
  });

  it.runIf(snapOn === 1)('opens a project folder the picker found in the home', async () => {
    await field(rig.page).fill('/open chantier');
    const picker = rig.page.getByRole('listbox', { name: 'Ouvrir un projet' });
    const option = picker.getByRole('option', { name: /chantier-nord/ });
    await option.waitFor({ timeout: 15_000 });
    expect(await picker.textContent()).not.toContain('piege');
    const opened = rig.page.evaluate(
      () => new Promise<string>((resolve) => window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail.path), { once: true })),
    );
    await option.click();
    expect(await opened).toBe(join(rig.app.home, 'dev', 'chantier-nord'));
    await expect.poll(() => rig.page.locator('.chat-workspace [data-tab-active="true"] .chat-view').textContent()).toContain('Projet ouvert : chantier-nord (' + join(rig.app.home, 'dev', 'chantier-nord') + ')');
    expect(await field(rig.page).inputValue()).toBe('');
  });

  it(snapOn ? 'snaps the last user message near the top while the answer grows' : 'follows the bottom as the answer grows', async () => {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(longReply(60))) });
    await field(rig.page).fill('Premier message');
    await field(rig.page).press('Enter');
    const list = rig.page.locator('.chat-workspace [data-tab-active="true"] .message-list');
    await expect.poll(() => rig.page.locator('.chat-workspace [data-tab-active="true"] .chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(longReply(5))) });
    await field(rig.page).fill('Deuxième message');
    await field(rig.page).press('Enter');
    await expect.poll(() => rig.page.locator('.chat-workspace [data-tab-active="true"] .chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');
    const where = () =>
      list.evaluate((el) => {
        const users = el.querySelectorAll('.message-user');
        const last = users[users.length - 1]!.getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return { userTop: Math.round(last.top - box.top), toBottom: Math.round(el.scrollHeight - el.scrollTop - el.clientHeight) };
      });
    if (snapOn) {
      // The default anchor (8 px) puts the message at the top of the view.
      await expect.poll(async () => (await where()).userTop, { timeout: 5_000 }).toBeLessThanOrEqual(24);
      expect((await where()).userTop).toBeGreaterThanOrEqual(0);
    } else {
      // The message stays low in the view, under the end of the first answer.
      await expect.poll(async () => (await where()).toBottom, { timeout: 5_000 }).toBeLessThanOrEqual(2);
      expect((await where()).userTop).toBeGreaterThan(200);
    }
  });
});
