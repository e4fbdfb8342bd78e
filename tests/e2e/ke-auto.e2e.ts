// The autonomous mode on the real page in the developer flavour: with a validated task list that
// still has a task to do, a finished turn is followed by the budget line and a synthetic
// "continue" sent to the model; the root's event opens the automation panel with the list.
import { describe, expect, it } from 'vitest';
import { lastUserContent } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

const taskList = {
  active: true,
  objective: 'Réparer le bouton',
  tasks: [
    { num: 1, text: 'Lire le code', done: true },
    { num: 2, text: 'Corriger', done: false },
  ],
  notes: '',
  paused: false,
  filename: '-running_tasklist_main.md',
  bootstrapPending: false,
  validated: true,
};

describe('ke-auto on the page (developer flavour)', () => {
  const rig = pageRig({
    signedIn: true,
    env: { ZENTROVA_FLAVOR: 'developer' },
    beforeLoad: (p) => p.addInitScript((state) => localStorage.setItem('zentrova.keAuto', JSON.stringify(state)), taskList),
  });

  const proxied = () => rig.api.requests.filter((r: any) => r.path === '/ai/proxy' && (r.full ?? r.json)?.conv_id !== 'auto-title-gen');

  it('continues after a turn with the next task, then opens the automation panel', { timeout: 90_000 }, async () => {
    // A turn without a tool call is nudged by the mode's reminders before it ends: one reply each.
    for (let i = 0; i < 30; i++) rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([`Réponse ${i + 1}.`])) });
    const composer = rig.page.locator('[aria-label="Zone de saisie chat"] textarea');
    await composer.fill('Vas-y');
    await composer.press('Enter');
    const continued = () => proxied().filter((r: any) => /\ncontinue$/.test(String(lastUserContent(r)).trim())).length;
    await expect.poll(continued, { timeout: 30_000 }).toBeGreaterThan(0);
    await expect.poll(() => rig.page.getByText('🔄 ke-auto budget 1/50 — exécution de la prochaine tâche').count(), { timeout: 10_000 }).toBeGreaterThan(0);

    await rig.page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:ke-auto-open')));
    const panel = rig.page.getByRole('dialog', { name: 'Automatisation ke-auto' });
    await panel.waitFor({ timeout: 10_000 });
    expect(await panel.getByLabel('Progression').innerText()).toBe('1/2');
    expect(await panel.locator('li').allInnerTexts()).toEqual(['☑ 1. Lire le code', '☐ 2. Corriger']);
  });
});
