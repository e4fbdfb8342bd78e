// The repair workflow's own tools and its plan on the real page over the real back end: outside a
// session the final report is refused; in a session the model poses the start card and finalizes;
// the repair plan's ids rule the phases, and the side panel shows the project's plans.
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { scriptedTurn } from './agentPage';
import { FIXLOG_PATH, fixLogPage } from '../standins/maker-api/server.mjs';
import { agentRig } from './rigs';

const GATE = {
  branch: 'is/3-clics-perdus-1a2b3c4d',
  id8: '1a2b3c4d',
  title: 'Clics perdus',
  subject: 'Les clics rapides sont perdus',
  reformulation: Array.from({ length: 30 }, (_, i) => `mot${i}`).join(' '),
  bug: 'Clics perdus — le bouton ignore les clics rapides pendant le chargement',
  fix: 'Clics gardés — la file garde chaque clic jusqu’à la fin du chargement',
};

const PLAN = '# 1. Cadrer\n# 2. Préparer\n## 2.0 Bootstrap [GATE]\n## 2.1 Lire la doc\n# 3. Corriger\n## 3.1 Valider 🏁\n';
const GUIDED = '<!-- sequential -->\n# 1. Accueil <!-- send-prompt: Bonjour -->\n# 2. Visite\n';

const textOf = (content: any): string => (typeof content === 'string' ? content : JSON.stringify(content));
const resultOf = (content: any[]): string => textOf(content.find((b) => b.type === 'tool_result')?.content);

describe('the repair workflow on the real page', () => {
  const rig = agentRig('reparation', {
    signedIn: true,
    files: {
      'doc/ref/ke-fix/PLAN.md': PLAN,
      'doc/ref/plans/accueil.md': GUIDED,
      '.uifx-scratch.md': 'subject: clics\nunderstanding_presented:\ngate_verdict:\n',
    },
  });

  it('refuses the final report outside a session and a phase outside the plan', async () => {
    const set = (value: string) => ['session_state_update', { operation: 'set_field', field: 'phase', value }] as [string, object];
    const results = await scriptedTurn(
      rig.api,
      rig.tab,
      'Répare les clics',
      [['ke_fix_finalize', { title: 'Clics perdus', branch: GATE.branch }], set('7'), set('2')],
      'Phase 2.',
      0,
    );
    expect(resultOf(results[0]!)).toBe('ke-fix inactif — `ke_fix_finalize` est réservé à une session ke-fix (rapport final compris)');
    expect(resultOf(results[1]!)).toContain('phase « 7 » absente du PLAN.md ke-fix');
    expect(resultOf(results[2]!)).not.toContain('absente');
  }, 180_000);

  it('shows the repair plan at the conversation’s phase and switches to another plan', async () => {
    const page = rig.tab.page;
    await page.keyboard.press('Control+Shift+P');
    const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
    await aside.getByRole('tab', { name: 'Plan' }).click();
    const timeline = aside.locator('.plan-timeline');
    await expect.poll(() => timeline.locator('.step').count(), { timeout: 15_000 }).toBe(3);
    expect(await timeline.locator('.step .label').allTextContents()).toEqual(['1. Cadrer', '2. Préparer', '3. Corriger']);
    // Phase 2 is current: 1 was never reached, so it is skipped; 2 is active.
    expect(await timeline.locator('[data-step="1"]').getAttribute('class')).toContain('skipped');
    expect(await timeline.locator('[data-step="2"]').getAttribute('class')).toContain('active');
    expect(await timeline.locator('[data-step="2.0"]').textContent()).toContain('GATE');
    expect(await timeline.locator('[data-step="3.1"] .sublabel').textContent()).toBe('3.1 Valider');

    const select = timeline.locator('select');
    expect(await select.locator('option').allTextContents()).toEqual(['ke-fix', 'accueil']);
    await select.selectOption('accueil');
    await expect.poll(() => timeline.locator('.step .label').allTextContents()).toEqual(['1. Accueil', '2. Visite']);
    // A sequential plan locks the second step until the first is done.
    expect(await timeline.locator('[data-step="2"]').getAttribute('class')).toContain('locked');
    await select.selectOption('ke-fix');
    await expect.poll(() => timeline.locator('.step').count()).toBe(3);
  }, 60_000);

  it('poses the start card, then finalizes the session and renames the conversation', async () => {
    rig.api.queue(FIXLOG_PATH, fixLogPage([{ id8: '1a2b3c4d', comment: 'Mes clics rapides disparaissent' }], 1));
    const results = await scriptedTurn(
      rig.api,
      rig.tab,
      'Termine',
      [
        ['ke_fix_gate', { mode: 'start', ...GATE }],
        ['ke_fix_finalize', { title: 'Clics perdus', branch: GATE.branch }],
      ],
      'Réparé.',
      0,
    );
    const start = resultOf(results[0]!);
    expect(start).toContain('Carte HTML de démarrage affichée avec la reformulation.');
    // Without the native branch resolution the target is the open project: the card carries the warning.
    expect(start).toContain('⚠️ Attestation machine absente (cible scratch non vérifiée');
    expect(readFileSync(join(rig.project, '.uifx-scratch.md'), 'utf8')).toContain('understanding_presented:\n');
    const done = resultOf(results[1]!);
    expect(done).toMatch(/^Rapport de finalisation affiché \(carte 🏁 TERMINÉ\) et conversation marquée terminée : 🏁 .*Clics perdus · is\/3-clics-perdus-1a2b3c4d {2}→ {2}TERMINÉ\./);
    const titles = async () => ((await (await callCommand(rig.app, 'conv_load_meta_all', { useCache: false })).json()) as any[]).map((m) => m.title);
    await expect.poll(titles, { timeout: 10_000 }).toContainEqual(expect.stringMatching(/^🏁 .*Clics perdus · is\/3-clics-perdus-1a2b3c4d {2}→ {2}TERMINÉ$/));
  }, 180_000);
});
