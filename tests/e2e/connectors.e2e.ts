// The settings' Connexions section on the real page against the real back end: a provider with a
// registered client shows its row from connector_status, signs in through the providers'
// stand-in (the browser follows the redirects) and signs out again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { startConnectors, type ConnectorsStandIn } from '../standins/connectors/server.mjs';

describe('the Connexions section with a configured Microsoft client', () => {
  let api: MakerApiStandIn;
  let connectors: ConnectorsStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    connectors = await startConnectors();
    app = await startApp(
      { ZENTROVA_TEST_CONNECTOR_HOSTS: connectors.url, ZENTROVA_TEST_LOGIN_BROWSER: 'follow' },
      {
        beforeStart: (home) => {
          mkdirSync(join(home, '.kelvra', 'graph'), { recursive: true });
          writeFileSync(join(home, '.kelvra', 'graph', 'config.json'), '{"client_id":"m-client"}');
        },
      },
    );
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await connectors?.close();
    await api?.close();
  });

  it('shows the configured row from the back end, signs in and out', { timeout: 60_000 }, async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'connectors' } })));
    const screen = page.getByRole('dialog', { name: 'Réglages' });
    const row = screen.locator('[data-connector="graph"]');
    await expect.poll(() => row.innerText()).toContain('non connecté');
    // Google has no client: no row and no failure line.
    expect(await screen.locator('[data-connector="google"]').count()).toBe(0);
    expect(await screen.locator('p.warning[data-connector]').count()).toBe(0);

    await row.getByRole('button', { name: 'Se connecter' }).click();
    await expect.poll(() => row.innerText(), { timeout: 30_000 }).toContain('camille.martin@contoso.example');
    expect(connectors.requests('token')).toHaveLength(1);
    await row.getByRole('button', { name: 'Déconnecter' }).click();
    await expect.poll(() => row.innerText()).toContain('non connecté');
    await expect.poll(() => row.getByRole('button', { name: 'Se connecter' }).count()).toBe(1);
  });
});
