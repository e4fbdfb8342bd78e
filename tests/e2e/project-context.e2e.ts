// The context a first agent turn carries, through the real page and the shell's real file
// scopes: the instruction files of the project and its parent folder, the Velmora catalog, and
// the session notes in the user message's prefix; and a project outside the personal folder,
// whose files the shell refuses, told to the model as unread rather than absent.
import { afterAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { openMainWindow } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { keyGivenOnce, openProjectInActiveTab } from './agentPage';
import { appRig } from './rigs';

const KEY = 'zk-e2e-contexte';

const write = (path: string, text: string) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

const ref = (subject: string) =>
  `vlm_ref@0.7.0 · created: 2026-01-01 · updated: 2026-01-01 · doc_version: 1.0.0 · type: Reference · status: Active · category: api · keywords: [api, http, routes]\n\n- **subject:** ${subject}\n- **doc_brief:** Les routes.\n---\n# Summary\n---\n# Details\n`;

describe('the context of a first agent turn', () => {
  const giveKey = keyGivenOnce(KEY);
  const rig = appRig();
  const outside = mkdtempSync(join(tmpdir(), 'zv-hors-maison-'));
  afterAll(() => rmSync(outside, { recursive: true, force: true }));

  async function openPage(): Promise<Page> {
    const page = await rig.browser.newPage();
    await openMainWindow(page, rig.app);
    return page;
  }

  async function sendFirst(page: Page, text: string): Promise<any> {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bien reçu.'])) });
    const before = rig.api.chatRequests().length;
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
    await page.getByRole('button', { name: 'Envoyer' }).click();
    await giveKey(page);
    await expect.poll(() => page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Bien reçu.');
    const sent = rig.api.chatRequests().slice(before);
    expect(sent).toHaveLength(1);
    return sent[0]!.full ?? sent[0]!.json;
  }

  it('carries the parent and project instruction files, the catalog and the session notes', async () => {
    const parent = join(rig.app.home, 'travail');
    const project = join(parent, 'appli');
    write(join(parent, 'AGENTS.md'), 'Règles du dossier parent\n');
    write(join(project, 'agents.md'), 'Règles du projet\n');
    write(join(project, 'doc', 'ref', 'API.md'), ref('Routes HTTP'));
    write(join(project, 'doc', 'log', '2026-01-02_debut.md'), ref('Début'));
    const page = await openPage();
    await openProjectInActiveTab(page, project);

    const body = await sendFirst(page, 'Bonjour');
    const context: string = body.user_context;
    const parentBlock = `<context_file path="${parent}/AGENTS.md">\nRègles du dossier parent\n</context_file>`;
    const projectBlock = `<context_file path="${project}/agents.md">\nRègles du projet\n</context_file>`;
    expect(context).toContain(`${parentBlock}\n\n${projectBlock}`);
    expect(context).toContain('## Documentation du projet\n');
    expect(context).toContain('### Refs disponibles (1 — mémoire stable)\n- `doc/ref/API.md`');
    expect(context).toContain('### Logs récents (1 — activité, décisions)\n- `doc/log/2026-01-02_debut.md`');

    const user = body.messages.at(-1).content;
    const text = typeof user === 'string' ? user : user.map((b: any) => b.text ?? '').join('');
    expect(text.startsWith('<sys>')).toBe(true);
    expect(text).toContain(`📂 cwd=${project}`);
    expect(text).toContain('🤖 modèle=');
    expect(text.endsWith('Bonjour')).toBe(true);

    // The notices show as metric rows: their label, their token count, and the files injected.
    const metrics = page.locator('.message-system.context-metric');
    expect(await metrics.locator('.metric-label').allTextContents()).toEqual([
      '🧠 Contexte injecté : 2 fichiers',
      '📚 Catalogue doc listé : 1 ref + 1 log récent · (lecture à la demande via read_file)',
    ]);
    for (const tokens of await metrics.evaluateAll((rows) => rows.map((r) => r.getAttribute('data-tokens')))) expect(tokens).toMatch(/^\d+$/);
    expect(await metrics.first().locator('.injected-file .file-path').allTextContents()).toEqual(['travail/AGENTS.md', 'appli/agents.md']);
    await page.close();
  });

  it('tells the model a project outside the personal folder has unread files, not none', async () => {
    write(join(outside, 'AGENTS.md'), 'Règles hors maison\n');
    write(join(outside, 'doc', 'ref', 'API.md'), ref('Routes HTTP'));
    const page = await openPage();
    await openProjectInActiveTab(page, outside);

    const body = await sendFirst(page, 'Salut');
    const context: string = body.user_context;
    expect(context).not.toContain('Règles hors maison');
    expect(context).toContain('## Mémoire projet non lue\n\nCLAUDE.md et AGENTS.md du projet non lus (hors dossier personnel).');
    expect(context).toContain('## Documentation du projet — lecture impossible');
    expect(context).toContain('Cause : l’app ne lit que sous le dossier personnel de l’utilisateur. Dis-le-lui.');
    const notices = await page.locator('.message-system').allTextContents();
    expect(notices).toContain('CLAUDE.md et AGENTS.md du projet non lus (hors dossier personnel).');
    await page.close();
  });
});
