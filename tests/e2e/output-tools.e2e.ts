// The agent's writing tools in the real page and back end: create_file and write_file write real
// files in the open project, a second write replaces one only with overwrite and backs it up.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { openAgentTab, scriptedTurn, type AgentTab } from './agentPage';

const textOf = (content: any): string => (typeof content === 'string' ? content : content.map((b: any) => b.text ?? b.content ?? '').join('\n'));

describe('output tools through the real page', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let tab: AgentTab;
  let project: string;

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp();
    project = join(app.home, 'projets', 'livrables');
    mkdirSync(project, { recursive: true });
    browser = await launchBrowser();
    tab = await openAgentTab(app, browser);
    await tab.openProject(project);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  /** One message whose model turn makes the calls in order, each approved; the tool results in order. */
  const turn = async (text: string, calls: Array<[string, object]>, final: string) =>
    (await scriptedTurn(api, tab, text, calls, final, calls.length)).map((content) => content.find((b: any) => b.type === 'tool_result'));

  it('creates a note, a Word document and a mail draft, then replaces the document with a backup', { timeout: 150_000 }, async () => {
    const [note, docx, eml] = await turn(
      'Prépare les livrables',
      [
        ['create_file', { path: 'notes.md', content: '# Notes\nligne 2' }],
        ['write_file', { path: 'rapport.docx', markdown: '# Rapport\n\nTout va bien.' }],
        ['write_file', { path: 'envoi.eml', title: 'Rapport été', markdown: 'Ci-joint.', to: 'anne@exemple.fr', attachments: ['rapport.docx'] }],
      ],
      'Livrables prêts.',
    );
    expect(note.is_error).toBeFalsy();
    expect(textOf(note.content)).toBe('notes.md créé (15c, 2 lignes)');
    expect(readFileSync(join(project, 'notes.md'), 'utf8')).toBe('# Notes\nligne 2');
    expect(textOf(docx.content)).toMatch(/^rapport\.docx écrit \(\d+ octets\)/);
    const parts = execFileSync('python3', ['-c', 'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', join(project, 'rapport.docx')], { encoding: 'utf8' });
    expect(parts.split('\n')).toContain('word/document.xml');
    expect(textOf(eml.content)).toContain('- PJ rapport.docx (');
    const subject = execFileSync('python3', ['-c', 'import sys, email; from email import policy; m = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=policy.default); print(m["Subject"], m["X-Unsent"])', join(project, 'envoi.eml')], { encoding: 'utf8' });
    expect(subject.trim()).toBe('Rapport été 1');

    const [refused, replaced] = await turn(
      'Remplace le rapport',
      [
        ['write_file', { path: 'rapport.docx', markdown: '# Rapport v2' }],
        ['write_file', { path: 'rapport.docx', markdown: '# Rapport v2', overwrite: true }],
      ],
      'Rapport remplacé.',
    );
    expect(refused.is_error).toBe(true);
    expect(textOf(refused.content)).toBe('write_file : rapport.docx existe déjà. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant).');
    const backups = join(app.home, '.kelvra', 'sauvegardes');
    expect(textOf(replaced.content)).toContain(`sauvegarde de l'ancien fichier : ${backups}/rapport.sauvegarde-`);
    expect(existsSync(backups) && readdirSync(backups).some((n) => /^rapport\.sauvegarde-\d{8}-\d{6}\.docx$/.test(n))).toBe(true);
  });
});
