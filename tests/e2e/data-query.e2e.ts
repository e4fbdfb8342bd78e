// query_data through the real page and back end: a PostgreSQL connection saved from the settings'
// Connexions section to the real test server, listed again, named in the first agent turn's
// context with its schema summary, then queried by the model in SQL and for its schema; and a
// SQLite file of the project found by the path resolver and queried by the page's engine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { binDir, callCommand, launchBrowser, repoRoot, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { openAgentTab, scriptedTurn, type AgentTab, textOf } from './agentPage';

const resultOf = (content: any[]) => content.find((b: any) => b.type === 'tool_result');

const pgServers = (action: 'start' | 'stop' | 'status') =>
  spawnSync('sh', [join(repoRoot, 'components/db/tests/pg_test_servers.sh'), action, join(binDir, '..')], { encoding: 'utf8' });

/** The plain (no TLS) test server's port, started once for this build folder. */
function plainServerPort(): number {
  const started = pgServers('start');
  if (started.status !== 0) throw new Error(`the test servers did not start: ${started.stderr}`);
  const line = /^plain=(\d+)$/m.exec(readFileSync(started.stdout.trim(), 'utf8'));
  if (!line) throw new Error(`no plain server in ${started.stdout.trim()}`);
  return Number(line[1]);
}

describe('query_data through the real page', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let tab: AgentTab;
  let project: string;
  let port: number;
  // Servers this file started are stopped after it; ones the native tests run are left to them.
  let ownServers = false;

  beforeAll(async () => {
    ownServers = pgServers('status').status !== 0;
    port = plainServerPort();
    api = await startMakerApiAtBase();
    app = await startApp();
    project = join(app.home, 'projets', 'crm');
    mkdirSync(join(project, 'data'), { recursive: true });
    execFileSync('sqlite3', [join(project, 'data', 'crm.db')], {
      input: `CREATE TABLE villes (id INTEGER PRIMARY KEY, nom TEXT);
        CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT, ville_id INTEGER REFERENCES villes(id), montant REAL);
        INSERT INTO villes VALUES (1, 'Lille'), (2, 'Nice');
        INSERT INTO clients VALUES (1, 'Ana', 1, 10.5), (2, 'Bo', 2, 4), (3, 'Cy', 1, 1.5);`,
    });
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
  }, 120_000);
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
    if (ownServers) pgServers('stop');
  });

  const screen = () => page.getByRole('dialog', { name: 'Réglages' });

  it('saves a connection to the test server from the Connexions section, then lists it', { timeout: 60_000 }, async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'connectors' } })));
    await screen().getByRole('button', { name: '＋ Ajouter une base' }).click();
    const form = screen().getByRole('form', { name: 'Base de données' });
    await form.getByLabel('Nom').fill(' Ventes ');
    await form.getByLabel('Hôte').fill('127.0.0.1');
    await form.getByLabel('Port').fill(String(port));
    await form.getByLabel('Base', { exact: true }).fill('shop');
    await form.getByLabel('Utilisateur').fill('zv_reader');
    await form.getByLabel('Mot de passe').fill('reader-pw');
    await form.getByLabel('TLS').selectOption('disable');
    await form.getByRole('button', { name: 'Tester et enregistrer' }).click();
    await expect.poll(() => screen().locator('[data-db-status]').innerText(), { timeout: 30_000 }).toMatch(/^✓ PostgreSQL [^·]+ · zv_reader@shop · \d+ ms · ℹ vues, fonctions et tables externes s'exécutent avec les droits du rôle/);
    await expect.poll(() => screen().locator('[data-db-connection="ventes"]').innerText()).toContain(`zv_reader@127.0.0.1:${port}/shop · sans TLS`);
    // The password is kept by the back end only, never in clear in its files.
    const folder = readdirSync(app.dataDir, { recursive: true }).map(String).filter((f) => f.includes('ventes'));
    expect(folder.length).toBeGreaterThan(0);
    for (const f of folder) expect(readFileSync(join(app.dataDir, f)).includes('reader-pw')).toBe(false);
    // Closed and opened again, the section lists the saved connection from the back end.
    await page.keyboard.press('Escape');
    await expect.poll(() => screen().count()).toBe(0);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'connectors' } })));
    await expect.poll(() => screen().locator('[data-db-connection]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-db-connection')))).toEqual(['ventes']);
    expect(await screen().locator('[data-db-status]').count()).toBe(0);
    await page.keyboard.press('Escape');
  });

  it('names the saved database in the first turn, then answers the model’s SQL and schema questions', { timeout: 120_000 }, async () => {
    tab = await openAgentTab(app, browser);
    await tab.openProject(project);
    const before = api.chatRequests().length;
    const results = await scriptedTurn(
      api,
      tab,
      'Quels clients sont VIP ?',
      [
        ['query_data', { path: 'PG:ventes', query: { sql: 'SELECT name, vip FROM customers ORDER BY id', limit: 2 } }],
        ['query_data', { path: 'pg:ventes', query: { table: 'customers' } }],
        ['query_data', { path: 'pg:ventes', query: { where: [['vip', '=', true]] } }],
      ],
      'Ana est VIP.',
      0,
    );
    const first = api.chatRequests()[before]!;
    const context = String((first.full ?? first.json).user_context ?? '');
    expect(context).toContain(
      "Bases enregistrées (lecture seule ; y chercher avant de dire une donnée introuvable) — query_data({path}) rend le schéma, puis query: {sql: 'SELECT …'} :\n- postgres:ventes : customer_count, customers, typed, vip_customers, zz_external ; sales (order_lines, orders) ; zfill (t001, t002, t003, t004, t005, t006, t007, t008, +185) ; …",
    );

    const [select, schema, refused] = results.map(resultOf);
    expect(select.is_error).toBeFalsy();
    expect(textOf(select.content).split('\n')).toEqual([
      expect.stringMatching(/^\[query_data · postgres:ventes · \d+ ms · 2 lignes retenues · 2 résultats\]$/),
      '[tronqué à 2 lignes : agréger en SQL (GROUP BY) ou query.limit (≤ 2000)]',
      '| name | vip |',
      '|---|---|',
      '| Ana | true |',
      '| Bo | false |',
    ]);
    const schemaLines = textOf(schema.content).split('\n');
    expect(schemaLines.slice(0, 3)).toEqual([
      '<db_schema id="ventes">',
      "Base PostgreSQL, lecture seule. Requête : query_data({path: 'postgres:ventes', query: {sql: 'SELECT …'}}) ; 200 lignes rendues (query.limit ≤ 2000) : agréger en SQL. Tout chiffre annoncé vient d'un résultat d'outil.",
      'Tables :',
    ]);
    expect(schemaLines).toContainEqual(expect.stringMatching(/^- customers \(table(, ~\d+ lignes)?\) : id integer, name text, vip boolean$/));
    expect(schemaLines).toContain('(liste tronquée à 200 tables)');
    expect(schemaLines).toContain('Relations :');
    expect(schemaLines).toContainEqual(expect.stringMatching(/^- sales\.orders\.customer_id → (public\.)?customers\.id$/));
    expect(refused.is_error).toBe(true);
    expect(textOf(refused.content)).toBe('postgres:ventes : écrire la requête en SQL dans query.sql (SELECT, lecture seule) ; champs non pris : where');
  });

  it('reads int8 extremes exactly and refuses side-effect calls and an unconfirmed superuser', { timeout: 180_000 }, async () => {
    const saved = await callCommand(app, 'db_test', {
      id: 'admin',
      conn: { kind: 'postgres', host: '127.0.0.1', port, database: 'shop', user: 'postgres', password: 'zv-superuser-pw', tls: 'disable' },
    });
    expect(saved.status).toBe(200);
    const tested = (await saved.json()).tested;
    expect(tested.read_only).toBe(false);
    expect(tested.privileges).toContain('superuser');

    const ask = (sql: string, path = 'pg:ventes') => ['query_data', { path, query: { sql } }] as [string, unknown];
    const results = await scriptedTurn(
      api,
      tab,
      'Les grands identifiants ?',
      [
        ask('SELECT 9223372036854775807::int8 AS max, (-9223372036854775808)::int8 AS min, 9007199254740993::int8 AS above, big FROM typed'),
        ask('SELECT pg_terminate_backend(pid) FROM pg_stat_activity'),
        ask('SELECT 1 AS one', 'pg:admin'),
      ],
      'Voilà.',
      0,
    );
    const [exact, killer, admin] = results.map(resultOf);
    expect(exact.is_error).toBeFalsy();
    expect(textOf(exact.content).split('\n').slice(-3)).toEqual([
      '| max | min | above | big |',
      '|---|---|---|---|',
      '| 9223372036854775807 | -9223372036854775808 | 9007199254740993 | 9007199254740993 |',
    ]);
    expect(killer.is_error).toBe(true);
    expect(textOf(killer.content)).toBe('lecture seule : appel de « pg_terminate_backend » refusé (effet hors de la transaction)');
    expect(admin.is_error).toBe(true);
    expect(textOf(admin.content)).toContain("connexion « admin » : le rôle « postgres » n'est pas en lecture seule de fait (superuser");

    // The twin: once the user allows that connection in the settings, the same question is answered.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'connectors' } })));
    const row = screen().locator('[data-db-connection="admin"]');
    await row.getByRole('button', { name: 'Tester' }).click();
    await expect.poll(() => screen().locator('[data-db-status]').innerText(), { timeout: 30_000 }).toContain('⚠ rôle privilégié (superuser');
    await row.getByRole('button', { name: "Autoriser l'agent malgré ce rôle" }).click();
    await expect.poll(() => row.innerText(), { timeout: 30_000 }).toContain('rôle privilégié autorisé');
    await page.keyboard.press('Escape');
    const [allowed] = (await scriptedTurn(api, tab, 'Et maintenant ?', [ask('SELECT 1 AS one', 'pg:admin')], 'Bien.', 0)).map(resultOf);
    expect(allowed.is_error).toBeFalsy();
    expect(textOf(allowed.content).split('\n').slice(-1)).toEqual(['| 1 |']);
  });

  it('queries a SQLite file of the project, its folder name repeated in the path', { timeout: 120_000 }, async () => {
    const results = await scriptedTurn(
      api,
      tab,
      'Chiffre par ville ?',
      [['query_data', { path: 'crm/data/crm.db', query: { table: 'clients', join: ['villes'], group_by: ['villes.nom'], agg: ['sum:montant', 'count'], order_by: ['-sum:montant'] } }]],
      'Lille mène.',
      0,
    );
    expect(textOf(resultOf(results[0]!).content).split('\n')).toEqual([
      '[query_data · clients ⋈ villes · 3 lignes retenues · 2 résultats]',
      '| villes.nom | sum(montant) | count |',
      '|---|---|---|',
      '| Lille | 12 | 2 |',
      '| Nice | 4 | 1 |',
    ]);
  });
});
