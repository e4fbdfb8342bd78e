// The settings' Connexions section on the real page against the real back end: a provider with a
// registered client shows its row from connector_status, signs in through the providers'
// stand-in (the browser follows the redirects) and signs out again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import { openAgentTab, scriptedTurn } from './agentPage';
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

  it("runs the agent's connector tool: a mail search becomes the rendered table", { timeout: 120_000 }, async () => {
    const login = await callCommand(app, 'connector_login', { provider: 'graph', features: null, readOnly: true });
    expect(login.status).toBe(200);
    connectors.queue('api', {
      body: {
        value: [
          { id: 'AAMk=1', receivedDateTime: '2026-05-04T09:15:00Z', from: { emailAddress: { name: 'Léa Martin', address: 'lea@contoso.example' } }, subject: 'Devis | mai' },
        ],
      },
    });
    const tab = await openAgentTab(app, browser);
    const [content] = await scriptedTurn(api, tab, 'Cherche le devis', [['connector', { action: 'mail_search', provider: 'graph', q: 'devis mai' }]], 'Trouvé.', 0);
    const result = content!.find((b: any) => b.type === 'tool_result');
    const text = typeof result.content === 'string' ? result.content : result.content.map((b: any) => b.text ?? '').join('\n');
    expect(result.is_error).toBeFalsy();
    expect(text).toContain('| Reçu | De | Objet | id |');
    expect(text).toContain('| 2026-05-04 09:15 | Léa Martin <lea@contoso.example> | Devis ¦ mai | AAMk=1 |');
    const sent = connectors.requests('api').at(-1) as { path: string; authorization: string };
    expect(sent.path).toBe('/v1.0/me/messages?$top=25&$select=id,receivedDateTime,from,sender,subject&$search=%22devis%20mai%22');
    expect(sent.authorization).toMatch(/^Bearer at-/);
    await tab.page.close();
  });
});
