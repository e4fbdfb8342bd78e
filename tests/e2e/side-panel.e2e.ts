// The side panel in the real page: toggled by its key, its documents panel reading the project's
// en_cours folder through the real file service, the session-state panel's fresh document and the
// repair dashboard without a maker key, then with a repair worktree of the open project listed by
// the real back end.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, openMainWindow, type RunningApp } from './harness';

describe('the side panel in the real page', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let project: string;

  beforeAll(async () => {
    app = await startApp();
    project = join(app.home, 'projets', 'devis');
    mkdirSync(join(project, 'en_cours'), { recursive: true });
    writeFileSync(join(project, 'en_cours', 'Devis-001.html'), '<p>devis</p>');
    writeFileSync(join(project, 'en_cours', 'devis-001.md'), '# Devis');
    writeFileSync(join(project, 'en_cours', 'README.md'), '# lisez-moi');
    browser = await launchBrowser();
    page = await browser.newPage();
    await openMainWindow(page, app);
    await page.evaluate(
      (path) =>
        new Promise<unknown>((resolve) => {
          window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path } }));
        }),
      project,
    );
  });
  afterAll(async () => {
    await browser?.close();
    expect(await app?.stop()).toBe(0);
  });

  it('opens on « Bienvenue » with its key and closes with its button', async () => {
    const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
    await page.keyboard.press('Control+Shift+P');
    await aside.waitFor();
    expect(await aside.getByRole('tab', { selected: true }).textContent()).toBe('Bienvenue');
    await aside.getByRole('button', { name: 'Fermer le panneau' }).click();
    await expect.poll(() => aside.count()).toBe(0);
  });

  it('lists the quote twins of en_cours as one group, HTML first', async () => {
    await page.keyboard.press('Control+Shift+P');
    const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
    await aside.getByRole('tab', { name: 'Documents' }).click();
    const group = aside.locator('[data-doc-group="devis-001"]');
    await group.waitFor();
    expect(await group.getByRole('button').allTextContents()).toEqual(['Ouvrir HTML', 'Ouvrir MD']);
    expect(await aside.locator('[data-doc-group]').count()).toBe(1);
  });

  it('shows the fresh session state of a new conversation and the dashboard without maker key', async () => {
    const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
    await aside.getByRole('tab', { name: 'Session' }).click();
    // Nothing is stored yet: the back end answers a fresh document, which is not written.
    await expect.poll(() => aside.locator('.session-state-panel').textContent()).toContain('Session sans nom');
    expect(await aside.locator('.session-state-panel').textContent()).toContain('Aucun todo.');
    await aside.getByRole('tab', { name: 'Chronos' }).click();
    await expect.poll(() => aside.locator('.repair-dashboard').textContent(), { timeout: 10_000 }).toContain('Queue indisponible · clé Desktop absente');
    expect(await aside.locator('.repair-dashboard').textContent()).toContain('Aucun travail ke-fix local.');
  });

  it('shows the open project\'s repair worktree from the real inventory', async () => {
    const git = (...args: string[]) => execFileSync('git', ['-C', project, ...args], { stdio: 'ignore', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1' } });
    git('init', '-q');
    git('-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-q', '--allow-empty', '-m', 'init');
    git('branch', 'plain');
    git('worktree', 'add', '-q', '-b', 'is/42-login-1a2b3c4d', join(app.home, 'wt-42'));
    const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
    await aside.getByRole('tab', { name: 'Chronos' }).click();
    await aside.locator('.repair-dashboard button[title="Rafraîchir et réordonner"]').click();
    const row = aside.locator('.repair-dashboard [data-group="slot-42"]');
    await expect.poll(() => row.count(), { timeout: 10_000 }).toBe(1);
    expect(await row.locator('.name').textContent()).toBe('login-1a2b3c4d');
    expect(await aside.locator('.repair-dashboard').textContent()).not.toContain('plain');
  });
});
