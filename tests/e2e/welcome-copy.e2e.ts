// The finished welcome quest saves a copy of its project through the back end's welcome copy,
// and the copy opens in the active tab.
import { describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pageRig } from './rigs';

describe('the welcome copy in the real page', () => {
  const pageErrors: string[] = [];
  const rig = pageRig({
    exitsCleanly: true,
    // A finished week-end quest, with a nested folder and a link planted beside its files.
    beforeStart: (home) => {
      const root = join(home, '.kelvra', 'welcome-project');
      const folder = join(root, 'Mon week-end');
      mkdirSync(join(folder, 'plans', 'samedi'), { recursive: true });
      writeFileSync(join(folder, 'idees.md'), '# Mes envies pour le week-end\n');
      writeFileSync(join(folder, 'plans', 'samedi', 'matin.md'), 'marché');
      writeFileSync(join(home, 'secret.txt'), 'privé');
      symlinkSync(join(home, 'secret.txt'), join(folder, 'lien'));
      writeFileSync(join(root, 'subject'), 'weekend');
      writeFileSync(join(root, 'progress.json'), JSON.stringify({ doneIds: ['we-idees', 'we-voice', 'we-edt', 'we-details', 'we-checkout'] }));
    },
    beforeLoad: (p) => p.on('pageerror', (err) => pageErrors.push(err.message)),
  });

  it('saves the project into Documents and opens the copy in the tab', async () => {
    await rig.page.keyboard.press('Control+Shift+P');
    const quest = rig.page.getByRole('region', { name: 'Quête de bienvenue' });
    await quest.waitFor();
    await quest.getByText('Garde ton projet.').waitFor();
    await quest.getByRole('button', { name: 'Documents' }).click();
    const saved = quest.locator('.saved .path');
    await saved.waitFor({ timeout: 15_000 });
    const path = (await saved.textContent())!;
    expect(path.endsWith('/Mon week-end')).toBe(true);
    expect(readFileSync(join(path, 'idees.md'), 'utf8')).toBe('# Mes envies pour le week-end\n');
    expect(readFileSync(join(path, 'plans', 'samedi', 'matin.md'), 'utf8')).toBe('marché');
    // The link stays a link: the private file is not copied into the chosen folder.
    const { lstatSync, readlinkSync } = await import('node:fs');
    expect(lstatSync(join(path, 'lien')).isSymbolicLink()).toBe(true);
    expect(readlinkSync(join(path, 'lien'))).toBe(join(rig.app.home, 'secret.txt'));
    // The copy is the tab's project now: it heads the recent list of the home view.
    const first = rig.page.locator('.chat-view .welcome-screen').getByRole('list', { name: 'Projets par dernière ouverture' }).getByRole('listitem').first();
    await expect.poll(() => first.getByRole('button').getAttribute('title'), { timeout: 10_000 }).toBe(path);
    expect(existsSync(path)).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
