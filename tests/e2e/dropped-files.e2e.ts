// Files dropped on the window, in a tab without a project: the agent reads one that lies outside
// every granted folder without a second question, and an in-place edit of a dropped workbook
// goes to its work copy while the dropped file stays as it was.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand } from './harness';
import { openAgentTab, scriptedTurn, type AgentTab, textOf } from './agentPage';
import { appRig } from './rigs';

const resultOf = (content: any[]) => content.find((b: any) => b.type === 'tool_result');

describe('dropped files without a project', () => {
  // The "Fichiers déposés" module is on, as the workbook writer needs it.
  const rig = appRig({
    beforeStart: (home) => mkdirSync(join(home, 'Documents')),
    browser: { eachPage: (p) => p.addInitScript(() => localStorage.setItem('zentrova.dataProfile.enabled', 'true')) },
  });
  let tab: AgentTab;
  // Outside the home: neither the shell's scope nor any grant covers it.
  const outside = mkdtempSync(join(tmpdir(), 'zv-depot-'));
  beforeAll(async () => {
    tab = await openAgentTab(rig.app, rig.browser);
  });
  afterAll(() => rmSync(outside, { recursive: true, force: true }));

  const drop = async (paths: string[]) => {
    const sent = await callCommand(rig.app, 'plugin:event|emit', { event: 'shell://drag-drop', payload: { type: 'drop', paths } });
    expect(sent.status).toBe(200);
  };

  it('lets read_file read a dropped file that lies outside every granted folder', async () => {
    const notes = join(outside, 'notes.txt');
    writeFileSync(notes, 'Réunion jeudi 14 h, salle Vauban.\n');
    await drop([notes]);
    const [read] = await scriptedTurn(rig.api, tab, 'Lis le fichier déposé', [['read_file', { path: notes }]], 'Lu.', 0);
    const result = resultOf(read!);
    expect(result.is_error, textOf(result.content)).toBeFalsy();
    expect(textOf(result.content)).toContain('salle Vauban');
    // The drop was the user's consent: no card asked for it.
    expect(await tab.page.getByRole('dialog', { name: 'Accès filesystem demandé' }).count()).toBe(0);
  });

  // The tool reads through the scoped commands: the card that approved this read of this path is
  // the user's consent, no second one is asked.
  it('reads a document under Documents once its read is approved, without a second question', async () => {
    const doc = join(rig.app.home, 'Documents', 'compte-rendu.md');
    writeFileSync(doc, 'Budget validé.\n');
    const [read] = await scriptedTurn(rig.api, tab, 'Lis le compte rendu', [['read_file', { path: doc }]], 'Lu.', 1);
    const result = resultOf(read!);
    expect(result.is_error, textOf(result.content)).toBeFalsy();
    expect(textOf(result.content)).toContain('Budget validé.');
    expect(await tab.page.getByRole('dialog', { name: 'Accès filesystem demandé' }).count()).toBe(0);
  });

  it('writes an in-place edit of a dropped workbook to its work copy and leaves the dropped file intact', { timeout: 120_000 }, async () => {
    const made = join(rig.app.home, 'Documents', 'ventes.xlsx');
    const [createdTurn] = await scriptedTurn(
      rig.api,
      tab,
      'Fais un tableau des ventes',
      [['write_file', { path: made, sheets: [{ name: 'Ventes', columns: ['mois', 'total'], rows: [['janvier', 120]] }] }]],
      'Tableau écrit.',
      1,
    );
    expect(resultOf(createdTurn!).is_error, textOf(resultOf(createdTurn!).content)).toBeFalsy();
    const dropped = join(outside, 'ventes.xlsx');
    copyFileSync(made, dropped);
    const before = readFileSync(dropped);
    await drop([dropped]);
    const [edited] = await scriptedTurn(
      rig.api,
      tab,
      'Mets 130 en B2',
      [['write_file', { path: dropped, ops: [{ op: 'set_cell', cell: 'B2', value: 130 }] }]],
      'Modifié.',
      1,
    );
    const result = resultOf(edited!);
    const text = textOf(result.content);
    expect(result.is_error, text).toBeFalsy();
    const copy = /écrit dans la copie de travail (\S+) ;/.exec(text)?.[1];
    expect(copy, text).toBeTruthy();
    expect(existsSync(copy!)).toBe(true);
    expect(readFileSync(dropped).equals(before)).toBe(true);
    expect(readFileSync(copy!).equals(before)).toBe(false);
  });
});
