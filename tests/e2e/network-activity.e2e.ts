// The network-activity view on the real page and the real back end: requests the page makes to
// the maker API stand-in reach the journal in batches, the view opened from the privacy card lists
// their destination and counts, the export writes the journal where the save dialog points, and
// the purge empties it.
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makerApiBase } from './harness';
import { pageRig } from './rigs';

describe('the network-activity view', () => {
  const api = new URL(makerApiBase()).origin;

  const rig = pageRig();

  const view = () => rig.page.getByRole('dialog', { name: 'Activité réseau' });

  it('lists what the page sent, exports it through the save dialog and purges it', { timeout: 60_000 }, async () => {
    const { page, app } = rig;
    // Three requests through the page's own fetch, which the recorder wraps.
    await page.evaluate(async (base) => {
      for (let i = 0; i < 3; i++) await fetch(`${base}/fixlog/step-${i}?secret=1`).catch(() => undefined);
    }, api);
    await expect.poll(() => existsSync(join(app.dataDir, 'network-activity.jsonl')), { timeout: 10_000 }).toBe(true);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'privacy' } })));
    await page.getByRole('button', { name: 'Ouvrir l’activité réseau' }).click();
    await expect.poll(() => view().count()).toBe(1);

    await view().getByLabel('Fonctionnalité').selectOption('suivi-fix');
    const counts = view().locator('.counts');
    await expect.poll(() => counts.innerText(), { timeout: 10_000 }).toContain('3 tentatives');
    expect(await counts.innerText()).toContain('3 déléguées');
    expect(await counts.innerText()).toContain('3 réponses HTTP');
    const card = view().getByLabel('Destinations regroupées').locator('.group');
    expect(await card.allInnerTexts()).toEqual([`${api}\n3 tent. · 3 déléguées · 0 échecs`]);
    expect(await view().locator('tbody tr').first().innerText()).toContain('Headers reçus · HTTP 404');
    expect(await view().getByLabel("Couverture de l'audit réseau").locator('li').count()).toBe(8);

    // The save dialog answers with a path in the test's home; the file is written by the back end.
    const target = join(app.home, 'activite.jsonl');
    await page.route(
      (url) => url.pathname.endsWith('/ipc/' + encodeURIComponent('plugin:dialog|save')),
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }),
    );
    await view().getByRole('button', { name: 'Exporter JSONL' }).click();
    await expect.poll(() => existsSync(target), { timeout: 10_000 }).toBe(true);
    const lines = readFileSync(target, 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
    const ours = lines.filter((l) => l.feature === 'suivi-fix');
    expect(ours.map((l) => l.phase).sort()).toEqual(['attempt', 'attempt', 'attempt', 'delegated', 'delegated', 'delegated', 'headers', 'headers', 'headers']);
    expect(readFileSync(target, 'utf8')).not.toContain('secret');
    expect(readFileSync(target, 'utf8')).not.toContain('step-');

    await view().getByRole('button', { name: 'Purger' }).click();
    await view().getByRole('button', { name: 'Confirmer la purge' }).click();
    await view().getByLabel('Fonctionnalité').selectOption('');
    // Events recorded after the purge (the view's own calls are IPC, not recorded) may come back;
    // ours are gone.
    // The purged list may have no table body: read what is there without waiting for one.
    await expect.poll(async () => (await view().locator('tbody').allInnerTexts()).join('\n'), { timeout: 10_000 }).not.toContain('suivi-fix');
    expect(existsSync(join(app.dataDir, 'network-activity.jsonl.1'))).toBe(false);

    await page.keyboard.press('Escape');
    await expect.poll(() => view().count()).toBe(0);
  });
});
