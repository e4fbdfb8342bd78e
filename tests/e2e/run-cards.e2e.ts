// Tool results and run cards in the real page: a bench run drawn as its step timeline, in the
// foreground from its result and in the background from its job, a shell
// command typed with "!" followed by its live view, the model's sub-agent call shown as
// untracked, and an edit shown as a diff whose layout choice outlives a reload.
import { describe, expect, it } from 'vitest';
import { pageBooted } from './harness';
import { scriptedTurn } from './agentPage';
import { agentRig } from './rigs';

// The bench prints one marker line per event, values percent-encoded.
const BENCH = [
  "printf '%s\\n'",
  "'::ke-bench:: step=pr%C3%A9paration status=running' 'ligne de préparation' '::ke-bench:: step=pr%C3%A9paration status=done'",
  "'::ke-bench:: step=tests status=running' 'ligne de tests' '::ke-bench:: step=tests status=done'",
  "'::ke-bench:: run=banc id8=abcd1234 verdict=ok'",
].join(' ');

describe('run cards through the real page', () => {
  const rig = agentRig('cartes-run', {
    files: {
      'notes.txt': 'un\ndeux\ntrois\n',
      'ke-fix-chirurgie.py': [
        'import time',
        'ms = lambda: int(time.time() * 1000)',
        'for step in ("compilation", "essais"):',
        '    print(f"::ke-bench:: ts={ms()} step={step} status=running", flush=True)',
        '    time.sleep(0.6)',
        '    print(f"::ke-bench:: ts={ms()} step={step} status=done", flush=True)',
        'print(f"::ke-bench:: ts={ms()} verdict=ok", flush=True)',
      ].join('\n'),
    },
  });

  it('draws a bench run as its step timeline, its verdict closing the steps', async () => {
    await scriptedTurn(rig.api, rig.tab, 'Lance le banc', [['run_bash', { command: BENCH }]], 'Banc fini.', 1);
    const card = rig.tab.page.locator('.tool-card[data-tool-name="run_bash"] .bench-job-card').last();
    await card.waitFor();
    expect(await card.locator('.timeline-card-head').textContent()).toContain('Banc chirurgie');
    expect(await card.locator('.timeline-card-head .context').textContent()).toBe('BENCH ok · banc · abcd1234');
    expect(await card.locator('.step .label').allTextContents()).toEqual(['préparation', 'tests']);
    expect(await card.locator('.step[data-state="done"]').count()).toBe(2);
    expect(await card.locator('.detail-line').allTextContents()).toEqual(['ligne de préparation', 'ligne de tests']);
  });

  it('follows a bench run in the background through its job until its verdict', async () => {
    await scriptedTurn(rig.api, rig.tab, 'Lance le banc en fond', [['run_bash', { command: 'python3 ke-fix-chirurgie.py bench', background: true }]], 'Banc lancé.', 1);
    const card = rig.tab.page.locator('.tool-card[data-tool-name="run_bash"] .bench-job-card').last();
    await expect.poll(() => card.locator('.timeline-card-head .context').textContent(), { timeout: 20_000 }).toBe('BENCH ok');
    expect(await card.locator('.step .label').allTextContents()).toEqual(['compilation', 'essais']);
    expect(await card.locator('.step[data-state="done"]').count()).toBe(2);
    expect(await card.getAttribute('data-orphan')).toBeNull();
    // The job's end toast, dismissed as the user would.
    const toast = rig.tab.page.locator('.bg-toast[data-job-id="' + (await card.getAttribute('data-bg-id')) + '"]');
    if (await toast.count()) await toast.getByRole('button', { name: 'Masquer' }).click({ timeout: 2_000 }).catch(() => {});
  });

  it('follows a "!" command in its live view, with its exit code once it fails', async () => {
    await rig.tab.send('!echo presque; exit 3');
    const live = rig.tab.page.locator('.message-bash-live').last();
    await expect.poll(() => live.getAttribute('data-done'), { timeout: 15_000 }).toBe('true');
    expect(await live.locator('.bash-live-view .status').textContent()).toBe('✗ exit 3');
    expect(await live.locator('.bash-live-view .command').getAttribute('title')).toBe('echo presque; exit 3');
    expect(await live.locator('.bash-live-view .body').textContent()).toContain('presque');
  });

  it("shows the model's sub-agent call as an untracked agent, with the refusal it received", async () => {
    await scriptedTurn(rig.api, rig.tab, 'Délègue', [['spawn_agent', { brief: 'Relis le projet' }]], 'Je continue moi-même.', 1);
    const card = rig.tab.page.locator('.tool-card[data-tool-name="spawn_agent"]').last();
    if (!(await card.locator('.sub-agent-card').count())) await card.locator('.tool-card-toggle').click();
    expect(await card.locator('.untracked-note').textContent()).toBe('agent non suivi (rechargement)');
    expect(await card.locator('.sub-agent-card pre').textContent()).toContain('[agents_disabled]');
  });

  it('shows an edit as a diff, and the side-by-side choice holds after a reload', async () => {
    await scriptedTurn(rig.api, rig.tab, 'Corrige deux', [['edit_file', { path: 'notes.txt', old_str: 'deux', new_str: 'DEUX' }]], 'Corrigé.', 1);
    // The edit sits in the turn's tool group: its line opens the call and output rows, the output row the diff.
    const openDiff = async () => {
      const row = rig.tab.page.locator('.tool-line-row[data-tool-name="edit_file"]').last();
      if (!(await row.isVisible())) await rig.tab.page.locator('.tool-group-head').last().click();
      if (!(await row.locator('.io-output').count())) await row.locator('button.tool-line').click();
      if (!(await row.locator('.edit-diff').count())) await row.locator('.io-output .io-toggle').click();
      return row.locator('.edit-diff');
    };
    let diff = await openDiff();
    expect(await diff.getAttribute('data-layout')).toBe('unified');
    expect(await diff.locator('.diff-row.del .text').textContent()).toBe('deux');
    await rig.tab.page.getByRole('button', { name: 'Afficher le diff côte à côte' }).click();
    expect(await diff.getAttribute('data-layout')).toBe('split');
    await rig.tab.page.reload();
    await pageBooted(rig.tab.page);
    diff = await openDiff();
    expect(await diff.getAttribute('data-layout')).toBe('split');
    expect(await diff.locator('.cell.add .text').textContent()).toBe('DEUX');
  });
});
