// The window's frame on the real page: the tab strip's rules and drag and drop, one Escape per
// layer, a held collapse key, the documentation viewer over a real project, and "Mes rapports"
// against the maker-API stand-in.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, launchBrowser, startApp, pageBooted, type RunningApp } from './harness';
import { pageRig } from './rigs';

const KEY = 'zk-e2e-rapports';
const report = (id8: string, status: string, br: number) => ({
  id8,
  status,
  br_number: br,
  comment: `commentaire ${br}`,
  created_at: `2026-12-0${br}T09:0${br}:00Z`,
  closed_at: status === 'done' ? '2026-12-10T10:00:00Z' : null,
  fix_message: status === 'done' ? `corrigé ${br}` : null,
});
const list = (...items: object[]) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ items }) });

describe('the window frame', () => {
  // A previous run saw the maker's tracking on.
  const rig = pageRig({
    beforeLoad: (p) =>
      p.addInitScript(() => {
        if (localStorage.getItem('zentrova.myReports.enabled') === null) localStorage.setItem('zentrova.myReports.enabled', '1');
      }),
  });

  const strip = () => rig.page.locator('nav[aria-label="Onglets"]');

  it('hides the tab strip with one tab until the new-tab button is hovered, shows it with two, and moves a dragged tab', async () => {
    await rig.page.mouse.move(600, 400);
    await expect.poll(() => strip().count()).toBe(0);
    await rig.page.getByRole('complementary', { name: 'Navigation' }).getByRole('button', { name: 'Nouvel onglet' }).hover();
    await expect.poll(() => strip().count()).toBe(1);
    await rig.page.mouse.move(600, 400);
    await expect.poll(() => strip().count(), { timeout: 2000 }).toBe(0);

    await rig.page.getByRole('complementary', { name: 'Navigation' }).getByRole('button', { name: 'Nouvel onglet' }).click();
    await rig.page.mouse.move(600, 400);
    const cards = strip().locator('.tab-card');
    await expect.poll(() => cards.count()).toBe(2);
    const ids = async () => cards.evaluateAll((els) => els.map((e) => e.getAttribute('data-tab-id')));
    const [first, second] = await ids();
    expect(await strip().locator(`[data-tab-id="${second}"]`).getAttribute('aria-selected')).toBe('true');
    const box = (await cards.nth(0).boundingBox())!;
    await cards.nth(1).dragTo(cards.nth(0), { targetPosition: { x: 4, y: box.height / 2 } });
    await expect.poll(ids).toEqual([second, first]);
    await strip().locator(`[data-tab-id="${first}"]`).click();
    await expect.poll(() => rig.page.locator(`.tab-mount[data-tab-id="${first}"]`).getAttribute('data-tab-active')).toBe('true');
    await strip().locator(`[data-tab-id="${second}"] .tab-close`).click();
    await rig.page.mouse.move(600, 400);
    await expect.poll(() => strip().count()).toBe(0);
  });

  it('a held collapse key collapses once and never follows the bottom by itself', async () => {
    await rig.page.evaluate(() => {
      (window as any).__seen = [];
      for (const name of ['zentrova:hint-follow-bottom', 'zentrova:follow-bottom'])
        window.addEventListener(name, () => (window as any).__seen.push(name));
      (document.activeElement as HTMLElement | null)?.blur();
    });
    await rig.page.keyboard.down('Control');
    for (let i = 0; i < 5; i++) await rig.page.keyboard.down('ArrowUp');
    await rig.page.keyboard.up('ArrowUp');
    expect(await rig.page.evaluate(() => (window as any).__seen)).toEqual(['zentrova:hint-follow-bottom']);
    await rig.page.keyboard.press('ArrowUp');
    await rig.page.keyboard.up('Control');
    expect(await rig.page.evaluate(() => (window as any).__seen)).toEqual(['zentrova:hint-follow-bottom', 'zentrova:follow-bottom']);
  });

  it('opens a related document, switches levels and saves an edit to the project', async () => {
    const project = join(rig.app.home, 'projets', 'docs');
    mkdirSync(join(project, 'doc', 'ref'), { recursive: true });
    const api = join(project, 'doc', 'ref', 'API.md');
    writeFileSync(
      api,
      [
        'vlm_ref@0.7.0 · created: 2026-01-01 · updated: 2026-02-01 · type: Reference · status: Active · category: Technique',
        '',
        '- **subject:** Routes publiques',
        '- **doc_brief:** Ce que l’API expose',
        '- **related_docs:** ../ref/ORGANISATION.md',
        '---',
        '## Aperçu',
        'Trois routes.',
        '---',
        '## Détail des routes',
        '```http',
        'GET /v1/items',
        '```',
        '## Erreurs',
        'Codes 4xx.',
        '',
      ].join('\n'),
    );
    writeFileSync(
      join(project, 'doc', 'ref', 'ORGANISATION.md'),
      'vlm_ref@0.7.0 · type: Reference · status: Active\n\n- **subject:** Organisation du code\n---\n## Modules\nLe cœur et les vues.\n',
    );
    await rig.page.evaluate(
      (path) =>
        new Promise<void>((resolve) => {
          window.addEventListener('zentrova:project-opened', () => resolve(), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path } }));
        }),
      project,
    );
    // The page's file-consent dialog is not built yet: grant the project as its answer would.
    expect((await callCommand(rig.app, 'fs_permissions_grant', { input: { project_path: project, target_path: project, kind: 'dir' } })).status).toBe(200);
    await rig.page.getByRole('button', { name: 'Documentation' }).click();
    const docs = rig.page.getByRole('region', { name: 'Documentation' });
    await docs.getByRole('button', { name: /API\.md/ }).click();
    const viewer = docs.locator('.doc-viewer');
    await expect.poll(() => viewer.locator('.doc-subject').textContent()).toContain('Routes publiques');
    expect(await viewer.locator('.doc-brief').textContent()).toBe('Ce que l’API expose');

    await rig.page.keyboard.press('Control+d');
    await viewer.getByRole('navigation', { name: 'Sommaire' }).waitFor();
    expect(await viewer.locator('.doc-foldables .foldable').count()).toBe(2);
    expect(await viewer.locator('.code-block pre').textContent()).toBe('GET /v1/items');
    await viewer.getByRole('button', { name: /L3 — 2 sections/ }).click();
    await expect.poll(() => viewer.locator('.doc-toc').count()).toBe(0);

    await viewer.getByRole('button', { name: '../ref/ORGANISATION.md' }).click();
    await expect.poll(() => docs.locator('.doc-viewer .doc-subject').textContent()).toContain('Organisation du code');
    await docs.getByRole('button', { name: /API\.md/ }).click();
    await docs.locator('.doc-viewer').getByRole('button', { name: 'Éditer' }).click();
    const editor = docs.locator('textarea.docs-editor');
    const edited = (await editor.inputValue()).replace('Routes publiques', 'Routes revues');
    await editor.fill(edited);
    await expect.poll(() => docs.locator('.docs-preview .doc-subject').textContent()).toContain('Routes revues');
    await docs.getByRole('button', { name: /^Save/ }).click();
    await expect.poll(() => readFileSync(api, 'utf8')).toBe(edited);
    await expect.poll(() => docs.locator('.doc-viewer .doc-subject').textContent()).toContain('Routes revues');
    await docs.getByRole('button', { name: 'Fermer la documentation, retour au chat' }).click();
    await expect.poll(() => rig.page.locator('main').getAttribute('data-view')).toBe('chat');
  });

  it('follows the sent reports: no toast at first, one when a report is resolved, then offline and tracking off', async () => {
    // The page learns its key from the key dialog on a first send.
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill('bonjour');
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    const keyDialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await keyDialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await keyDialog.getByRole('button', { name: 'Enregistrer' }).click();
    // The parked send goes out once the key is in, and its answer comes back.
    await expect.poll(() => rig.page.locator('.message-assistant').count(), { timeout: 20_000 }).toBeGreaterThan(0);
    await expect.poll(() => rig.page.locator('.chat-view').first().getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');

    rig.api.queue('/telemetry/my-reports', list(report('aaaa1111', 'done', 1), report('bbbb2222', 'in_progress', 2)));
    const button = rig.page.getByRole('button', { name: 'Mes rapports' });
    await button.click();
    const panel = rig.page.getByRole('dialog', { name: 'Mes rapports' });
    await expect.poll(() => panel.locator('.report').count()).toBe(2);
    const asked = rig.api.requests.filter((r) => r.path === '/telemetry/my-reports').at(-1)!;
    expect(asked.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(await panel.locator('.report').first().locator('.label').textContent()).toBe('BR_00002');
    expect(await rig.page.locator('.report-toast').count()).toBe(0);

    rig.api.queue('/telemetry/my-reports', list(report('aaaa1111', 'done', 1), report('bbbb2222', 'done', 2)));
    await panel.getByRole('button', { name: 'Actualiser' }).click();
    await expect.poll(() => rig.page.locator('.report-toast').textContent()).toContain('Votre rapport BR_00002 est résolu.');
    expect(await rig.page.locator('.report-toast').count()).toBe(1);
    expect(await button.getAttribute('title')).toBe('Mes rapports (1 résolu)');
    expect(await panel.locator('.report[data-id8="bbbb2222"] .fix').textContent()).toContain('corrigé 2');
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => panel.count()).toBe(0);
    await button.click();
    await expect.poll(() => rig.page.locator('[data-testid="reports-badge"]').count()).toBe(0);

    rig.api.queue('/telemetry/my-reports', { close: 'destroy' });
    await panel.getByRole('button', { name: 'Actualiser' }).click();
    await panel.getByText('Hors ligne — dernier état connu.').waitFor();
    expect(await panel.locator('.report').count()).toBe(2);

    rig.api.queue('/telemetry/my-reports', { status: 403, body: '{"detail":"tracking_not_enabled"}' });
    await panel.getByRole('button', { name: 'Actualiser' }).click();
    await expect.poll(() => button.count()).toBe(0);
    await expect.poll(() => panel.count()).toBe(0);
  });

  it('lists the saved conversation in the history, finds it through the index, and refuses a broken regex', async () => {
    // The panel lists what is saved when it opens: wait for the first turn's save.
    const saved = () => readdirSync(join(rig.app.dataDir, 'conversations')).filter((f) => f.startsWith('conv_') && f.endsWith('.json'));
    await expect.poll(() => saved().length, { timeout: 10_000 }).toBeGreaterThan(0);
    await rig.page.getByRole('button', { name: 'Historique' }).click();
    const history = rig.page.getByRole('dialog', { name: 'Historique conversations' });
    await history.waitFor();
    const rows = history.locator('.history-row');
    await expect.poll(() => rows.count()).toBeGreaterThan(0);
    expect(await history.locator('.history-section h3').first().textContent()).toContain('Actives maintenant');
    await history.getByLabel("Rechercher dans l'historique").fill('bonjour');
    await expect.poll(() => rows.count(), { timeout: 15_000 }).toBe(1);
    await history.getByLabel("Rechercher dans l'historique").fill('introuvablexyz');
    await expect.poll(() => history.locator('.empty').textContent()).toBe('Aucun résultat.');
    await history.getByText('Regex').click();
    await history.getByLabel("Rechercher dans l'historique").fill('(');
    await expect.poll(() => history.locator('.empty').textContent()).toBe('Regex invalide.');
    await history.getByLabel("Rechercher dans l'historique").fill('');
    await rig.page.locator('.history-list').click({ position: { x: 5, y: 5 } });
    await rig.page.keyboard.press('ArrowUp');
    await expect.poll(() => history.locator('.history-row.focused').count()).toBe(1);
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => history.count()).toBe(0);
  });

  it('opens a new tab on Ctrl+T from the composer, the page and the documentation view, and gives it the field', async () => {
    const mounts = rig.page.locator('.chat-workspace .tab-mount');
    const activeId = () => rig.page.locator('.chat-workspace .tab-mount[data-tab-active="true"]').getAttribute('data-tab-id');
    const focusedTab = () => rig.page.evaluate(() => document.activeElement?.closest('.tab-mount')?.getAttribute('data-tab-id') ?? null);
    const from: Array<[string, () => Promise<unknown>]> = [
      ['the composer', () => rig.page.locator('.chat-workspace .tab-mount[data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea').focus()],
      ['the page', () => rig.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur())],
      ['the documentation view', () => rig.page.getByRole('button', { name: 'Documentation' }).click()],
    ];
    for (const [where, prepare] of from) {
      await prepare();
      const before = await mounts.count();
      const previous = await activeId();
      await rig.page.keyboard.press('Control+t');
      await expect.poll(() => mounts.count(), { message: where }).toBe(before + 1);
      expect(await rig.page.locator('main').getAttribute('data-view'), where).toBe('chat');
      const opened = await activeId();
      expect(opened, where).not.toBe(previous);
      await expect.poll(focusedTab, { message: where }).toBe(opened);
    }
  });
});

describe('the error-report question', () => {
  let app: RunningApp;
  let browser: Browser;

  beforeAll(async () => {
    app = await startApp();
    browser = await launchBrowser({ consentAnswered: false });
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
  });

  it('is asked at start; Escape closes the layer on top only, then means "Plus tard"; "Non merci" is remembered', async () => {
    const page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    const consent = page.getByRole('dialog', { name: 'Aider à améliorer Zentrova Desktop ?' });
    await consent.waitFor({ timeout: 15_000 });
    await consent.getByRole('button', { name: /Voir ce qui est envoyé/ }).click();
    await consent.getByText('Le contenu de tes conversations n’est pas envoyé.').waitFor();

    // With a recent project, the open-project request shows the menu above the question.
    const project = join(app.home, 'projets', 'récent');
    mkdirSync(project, { recursive: true });
    await page.evaluate(
      (path) =>
        new Promise<void>((resolve) => {
          window.addEventListener('zentrova:project-opened', () => resolve(), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path } }));
        }),
      project,
    );
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-project', { detail: {} })));
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await consent.count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => consent.count()).toBe(0);

    await page.reload();
    await consent.waitFor({ timeout: 15_000 });
    await consent.getByRole('button', { name: 'Non merci' }).click();
    await expect.poll(() => consent.count()).toBe(0);
    await page.reload();
    await pageBooted(page);
    await page.waitForTimeout(300);
    expect(await consent.count()).toBe(0);
  });
});
