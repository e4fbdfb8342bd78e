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

describe('the connectors relay what creates, uploads, copies and reads, and nothing that deletes or mails', () => {
  let connectors: ConnectorsStandIn;
  let app: RunningApp;

  beforeAll(async () => {
    connectors = await startConnectors();
    app = await startApp(
      { ZENTROVA_TEST_CONNECTOR_HOSTS: connectors.url, ZENTROVA_TEST_LOGIN_BROWSER: 'follow' },
      {
        beforeStart: (home) => {
          for (const [provider, client] of [['graph', 'm-client'], ['google', 'g-client']]) {
            mkdirSync(join(home, '.kelvra', provider!), { recursive: true });
            writeFileSync(join(home, '.kelvra', provider!, 'config.json'), JSON.stringify({ client_id: client }));
          }
        },
      },
    );
    for (const provider of ['graph', 'google']) {
      const login = await callCommand(app, 'connector_login', { provider, features: null, readOnly: false });
      expect(login.status).toBe(200);
    }
  }, 120_000);
  afterAll(async () => {
    await app?.stop();
    await connectors?.close();
  });

  it('refuses every spelling of the destructive calls and relays their allowed neighbours', { timeout: 120_000 }, async () => {
    const route = (what: string) => `route refusée par le connecteur : ${what} (envoi, réponse, transfert, partage, droits ou suppression)`;
    const piece = (what: string) => `route refusée par le connecteur : ${what} (envoi, partage ou droits)`;
    const refused: Array<[string, Record<string, unknown>, string]> = [
      ['graph', { method: 'POST', path: '/me/messages/1/move', json: { destinationId: 'deleteditems' } }, route('POST /me/messages/1/move')],
      ['graph', { method: 'POST', path: '/me/drive/items/1/permanentDelete' }, route('POST /me/drive/items/1/permanentDelete')],
      ['graph', { method: 'POST', path: '/me/events/1/cancel', json: {} }, route('POST /me/events/1/cancel')],
      ['graph', { method: 'POST', path: '/me/events/1/decline', json: { sendResponse: true } }, route('POST /me/events/1/decline')],
      ['graph', { method: 'POST', path: '/me/messages/1?X-HTTP-Method=DELETE' }, 'route refusée par le connecteur : X-HTTP-Method (méthode détournée)'],
      ['graph', { method: 'POST', path: '/me/messages/1/send;x' }, piece('send')],
      ['graph', { method: 'POST', path: '/me/messages/1/send.json' }, piece('send')],
      ['graph', { method: 'POST', path: '/me/messages/1/send(x)' }, piece('send')],
      ['graph', { method: 'POST', path: '/me/messages/1/send%3F' }, piece('send')],
      ['google', { method: 'POST', path: '/calendar/v3/calendars/primary/clear' }, route('POST /calendar/v3/calendars/primary/clear')],
      ['google', { method: 'PATCH', path: '/drive/v3/files/1', json: { trashed: true } }, 'corps refusé par le connecteur : « trashed » (suppression jamais relayée)'],
    ];
    const allowed: Array<[string, Record<string, unknown>, string]> = [
      ['graph', { method: 'POST', path: '/me/events', json: { subject: 'Point' } }, 'POST /v1.0/me/events'],
      ['graph', { method: 'PUT', path: '/me/drive/root:/notes.txt:/content', body_b64: 'AAEC' }, 'PUT /v1.0/me/drive/root:/notes.txt:/content'],
      ['graph', { method: 'POST', path: '/me/drive/items/1/copy', json: { name: 'copie.txt' } }, 'POST /v1.0/me/drive/items/1/copy'],
      ['graph', { method: 'GET', path: '/me/messages/1?$select=subject' }, 'GET /v1.0/me/messages/1?$select=subject'],
      ['google', { method: 'POST', path: '/calendar/v3/calendars/primary/events', json: { summary: 'Point' } }, 'POST /calendar/v3/calendars/primary/events'],
      ['google', { method: 'POST', path: '/upload/drive/v3/files?uploadType=media', body_b64: 'AAEC' }, 'POST /upload/drive/v3/files?uploadType=media'],
      ['google', { method: 'POST', path: '/drive/v3/files/1/copy', json: { name: 'copie' } }, 'POST /drive/v3/files/1/copy'],
      ['google', { method: 'GET', path: '/drive/v3/files/1?fields=id,name' }, 'GET /drive/v3/files/1?fields=id,name'],
    ];
    for (const [provider, request, text] of refused) {
      const before = connectors.requests('api').length;
      const answer = await callCommand(app, 'connector_call', { provider, request });
      expect(answer.status, JSON.stringify(request)).toBe(400);
      expect(await answer.json()).toBe(text);
      expect(connectors.requests('api').length, JSON.stringify(request)).toBe(before);
    }
    for (const [provider, request, reached] of allowed) {
      const answer = await callCommand(app, 'connector_call', { provider, request });
      expect(answer.status, JSON.stringify(request)).toBe(200);
      expect((await answer.json()).status).toBe(200);
      const sent = connectors.requests('api').at(-1) as { method: string; path: string };
      expect(`${sent.method} ${sent.path}`).toBe(reached);
    }
  });
});
