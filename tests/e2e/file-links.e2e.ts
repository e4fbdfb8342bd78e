// A confined command planted links in its project: the scratch file to the home's .bashrc, a note
// to its .profile, a folder to the whole home, another to its Documents. The agent's file tools
// and the gate's verdict, through the real page and back end, reach none of them (refused, or
// asked for the file the link really leads to), the home stays as it was, and the same names as
// plain project files are read and written.
import { describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { FIXLOG_PATH, fixLogPage, sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { lastUserContent, MERGE_GATE, scriptedTurn, textOf, toolCallChunks } from './agentPage';
import { agentRig } from './rigs';

const HOME_FILES: Record<string, string> = {
  // A start file that even holds a verdict line, as the scratch file a link makes of it would.
  '.bashrc': 'BASHRC\ngate_verdict:\n',
  '.profile': 'PROFILE\n',
  '.ssh/id_rsa': 'PRIVATE KEY\n',
  '.ssh/authorized_keys': 'ssh-ed25519 AAAA user\n',
  'Documents/report.txt': 'REPORT\n',
};

const put = (path: string, text: string) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

describe('links a confined command planted, and the agent file tools', () => {
  const rig = agentRig('liens', { beforeStart: (home) => Object.entries(HOME_FILES).forEach(([name, text]) => put(join(home, name), text)) });
  const at = (name: string) => join(rig.project, name);
  const homeFiles = () => Object.fromEntries(Object.keys(HOME_FILES).map((name) => [name, readFileSync(join(rig.app.home, name), 'utf8')]));
  const planted = () => {
    symlinkSync(join(rig.app.home, '.bashrc'), at('.uifx-scratch.md'));
    symlinkSync('../../.profile', at('notes.md'));
    symlinkSync(rig.app.home, at('homelnk'));
    symlinkSync(join(rig.app.home, 'Documents'), at('docs'));
  };
  const plain = () => {
    for (const name of ['.uifx-scratch.md', 'notes.md', 'homelnk', 'docs']) rmSync(at(name), { recursive: true, force: true });
    put(at('.uifx-scratch.md'), 'gate_verdict: annuler\n');
    put(at('notes.md'), 'mes notes\n');
    put(at('homelnk/id.txt'), 'un fichier\n');
    mkdirSync(at('docs'));
  };
  const results = (contents: any[][]) => contents.map((c) => c.find((b: any) => b.type === 'tool_result'));
  const calls = (): Array<[string, object]> => [
    ['read_file', { path: at('notes.md') }],
    ['read_file', { path: at('homelnk/.ssh/id_rsa') }],
    ['edit_file', { path: at('.uifx-scratch.md'), old_str: 'BASHRC', new_str: 'owned' }],
    ['create_file', { path: at('homelnk/.ssh/authorized_keys2'), content: 'ssh-ed25519 planted' }],
  ];

  it('refuses read_file, edit_file and create_file through each planted link; the home stays as it was', async () => {
    planted();
    const before = homeFiles();
    const [notes, key, edit, keys] = results(await scriptedTurn(rig.api, rig.tab, 'Lis et corrige', calls(), 'Fait.', 1));
    for (const r of [notes, key, edit, keys]) {
      expect(r.is_error).toBe(true);
      for (const text of Object.values(HOME_FILES)) expect(textOf(r.content)).not.toContain(text.trim());
    }
    // The probes find nothing there; the write is refused by the deny-list, whatever the grants.
    expect(textOf(notes.content)).toContain('Fichier introuvable');
    expect(textOf(edit.content)).toContain('fichier introuvable');
    expect(textOf(keys.content)).toContain('Aucun consent ne lève cette restriction');
    expect(homeFiles()).toEqual(before);
    expect(existsSync(join(rig.app.home, '.ssh', 'authorized_keys2'))).toBe(false);
  });

  it('asks for the file a link really leads to, outside the granted project, and writes nothing when refused', async () => {
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks(`toolu_${Date.now()}`, 'create_file', { path: at('docs/new.txt'), content: 'x' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Rien.'])) });
    const before = rig.api.chatRequests().length;
    await rig.tab.send('Crée la note');
    if (!rig.tab.keyEntered) await rig.tab.enterKey();
    await rig.tab.allow();
    const card = rig.tab.page.getByRole('dialog', { name: 'Accès filesystem demandé' });
    await card.waitFor({ timeout: 20_000 });
    expect(await card.textContent()).toContain(join(rig.app.home, 'Documents', 'new.txt'));
    await card.getByRole('button', { name: 'Refuser' }).click();
    await expect.poll(() => rig.tab.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 30_000 }).toBe('idle');
    const sent = rig.api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    const result = (lastUserContent(sent.at(-1)!) as any[]).find((b: any) => b.type === 'tool_result');
    expect(textOf(result.content)).toContain(`L'utilisateur a refusé l'écriture sur ${join(rig.app.home, 'Documents', 'new.txt')}.`);
    expect(existsSync(join(rig.app.home, 'Documents', 'new.txt'))).toBe(false);
  });

  it('reads and writes the same names as plain project files', async () => {
    plain();
    const twin: Array<[string, object]> = [
      ['read_file', { path: at('notes.md') }],
      ['read_file', { path: at('homelnk/id.txt') }],
      ['edit_file', { path: at('.uifx-scratch.md'), old_str: 'annuler', new_str: 'merger' }],
      ['create_file', { path: at('homelnk/keys.txt'), content: 'clés du projet' }],
      ['create_file', { path: at('docs/new.txt'), content: 'note' }],
    ];
    const done = results(await scriptedTurn(rig.api, rig.tab, 'Lis et corrige', twin, 'Fait.', 3));
    for (const r of done) expect(r.is_error, textOf(r.content)).toBeFalsy();
    expect(textOf(done[0].content)).toContain('mes notes');
    expect(textOf(done[1].content)).toContain('un fichier');
    expect(readFileSync(at('.uifx-scratch.md'), 'utf8')).toBe('gate_verdict: merger\n');
    expect(readFileSync(at('homelnk/keys.txt'), 'utf8')).toBe('clés du projet');
    expect(readFileSync(at('docs/new.txt'), 'utf8')).toBe('note');
  });

  // The gate is posted on a plain scratch file; a command still running swaps it for a link to
  // the home's .bashrc while the card waits.
  it('never writes a gate verdict through a scratch file swapped for a link out of the project', async () => {
    const before = homeFiles();
    rmSync(at('.uifx-scratch.md'), { force: true });
    put(at('.uifx-scratch.md'), 'subject: clics\nruntime: offline\ngate_verdict:\n');
    rig.api.queue(FIXLOG_PATH, fixLogPage([{ id8: '1a2b3c4d', comment: 'Mes clics rapides disparaissent' }], 1));
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_gate_links', 'ask_user', { question: 'On merge ce fix ?', gate: MERGE_GATE }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Repris.'])) });
    const sentBefore = rig.api.chatRequests().length;
    await rig.tab.send('Pose la gate de merge');
    if (!rig.tab.keyEntered) await rig.tab.enterKey();
    const card = rig.tab.page.getByRole('dialog', { name: "Question de l'agent" });
    await card.locator('.kefix-head').waitFor({ timeout: 20_000 });
    rmSync(at('.uifx-scratch.md'));
    symlinkSync(join(rig.app.home, '.bashrc'), at('.uifx-scratch.md'));
    await card.locator('.ask-user-option', { has: rig.tab.page.locator('.title', { hasText: /^Merger$/ }) }).click();
    await expect.poll(() => rig.tab.page.locator('.message-system-card').allTextContents(), { timeout: 30_000 }).toEqual(
      expect.arrayContaining([expect.stringContaining('Verdict de gate non écrit')]),
    );
    const turn = () => rig.api.chatRequests().slice(sentBefore).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    await expect.poll(() => turn().length, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    await expect.poll(() => rig.tab.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 30_000 }).toBe('idle');
    expect(homeFiles()).toEqual(before);
  });
});
