// The write guard and the two sandbox bridges through the real page and back end: an agent
// edit_file into a protected main checkout gets the guard's own refusal, and run_bash reaches the
// Claude Code and git-remote bridges only with their toggles on. Recording git and claude
// wrappers stand outside the project, first on the app's PATH; copies inside the project answer
// the sandboxed runs, so nothing reaches the network.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand, launchBrowser, startApp, startMakerApiAtBase, tourMarkerOf, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { openAgentTab, scriptedTurn, type AgentTab } from './agentPage';

const textOf = (content: any): string => (typeof content === 'string' ? content : content.map((b: any) => b.text ?? (Array.isArray(b.content) ? textOf(b.content) : b.content ?? '')).join('\n'));
const realGit = execFileSync('sh', ['-c', 'command -v git']).toString().trim();

function script(path: string, body: string): void {
  writeFileSync(path, `#!/bin/bash\n${body}\n`);
  chmodSync(path, 0o755);
}

describe('write guard and bridges through the real page', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let tab: AgentTab;
  let outside: string;
  let project: string;

  beforeAll(async () => {
    outside = mkdtempSync(join(tmpdir(), 'zv-bridges-'));
    mkdirSync(join(outside, 'bin'));
    script(join(outside, 'bin', 'git'), `for a in "$@"; do case "$a" in -c|*=*) continue ;; config|remote) exec ${realGit} "$@" ;; *) break ;; esac; done\nprintf 'git-run:'; printf ' %s' "$@"; echo`);
    script(join(outside, 'bin', 'claude'), `printf 'claude-run:'; printf ' [%s]' "$@"; echo`);
    api = await startMakerApiAtBase();
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-'));
    mkdirSync(join(home, '.kelvra', 'welcome-state'), { recursive: true });
    writeFileSync(tourMarkerOf(home), '2026-01-01T00:00:00.000Z');
    project = join(home, 'projets', 'R');
    mkdirSync(join(project, '.claude', 'worktrees', 'is-1'), { recursive: true });
    mkdirSync(join(project, 'scripts'), { recursive: true });
    mkdirSync(join(project, 'src'), { recursive: true });
    mkdirSync(join(project, 'bin'), { recursive: true });
    writeFileSync(join(project, 'scripts', 'uifx-init.sh'), '#!/bin/sh\n');
    writeFileSync(join(project, 'src', 'a.ts'), 'export const a = 1;\n');
    script(join(project, 'bin', 'git'), 'echo "sandbox-git $*"');
    script(join(project, 'bin', 'claude'), 'echo "sandbox-claude $*"');
    execFileSync(realGit, ['init', '-q', project]);
    execFileSync(realGit, ['-C', project, 'remote', 'add', 'origin', 'https://github.com/acme/app.git']);
    app = await startApp({ PATH: `${join(project, 'bin')}:${join(outside, 'bin')}:/usr/bin:/bin` }, { home });
    browser = await launchBrowser();
    tab = await openAgentTab(app, browser);
    await tab.openProject(project);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
    if (outside) rmSync(outside, { recursive: true, force: true });
    if (app) rmSync(app.home, { recursive: true, force: true });
  });

  const results = async (text: string, calls: Array<[string, object]>, approvals: number) =>
    (await scriptedTurn(api, tab, text, calls, 'Fait.', approvals)).map((content) => content.find((b: any) => b.type === 'tool_result'));
  const toggles = async (on: boolean) => {
    for (const name of ['claude_cli_set_enabled', 'git_remote_set_enabled']) expect((await callCommand(app, name, { enabled: on })).ok).toBe(true);
  };

  it('refuses an edit_file into the main checkout with the guard’s own text', async () => {
    const [edit] = await results('Corrige a.ts', [['edit_file', { path: join(project, 'src', 'a.ts'), old_str: 'a = 1', new_str: 'a = 2' }]], 1);
    expect(edit.is_error).toBe(true);
    const text = textOf(edit.content);
    expect(text).toContain("🛑 [worktree_write_guard] edit_file BLOQUÉ — écriture dans le checkout PRINCIPAL d'un repo à isolation worktree.");
    expect(text).toContain(`   demandé : ${join(project, 'src', 'a.ts')}`);
    expect(text).toContain(`       (worktree le plus récent détecté : ${join(project, '.claude', 'worktrees', 'is-1')})`);
    expect(readFileSync(join(project, 'src', 'a.ts'), 'utf8')).toBe('export const a = 1;\n');
  });

  it('leaves claude and git push to the sandbox, without a note, while the toggles are off', async () => {
    await toggles(false);
    const [claude, git] = await results('Demande à Claude puis pousse', [
      ['run_bash', { command: "claude -p 'salut'" }],
      ['run_bash', { command: 'git push origin main' }],
    ], 2);
    expect(textOf(claude.content)).toContain('sandbox-claude -p salut');
    expect(textOf(git.content)).toContain('sandbox-git push origin main');
    expect(textOf(claude.content) + textOf(git.content)).not.toContain('⛔');
  });

  it('runs both bridges outside the sandbox once on, and notes a refused command before its sandboxed run', async () => {
    await toggles(true);
    const [claude, git, forced] = await results('Demande à Claude puis pousse', [
      ['run_bash', { command: "claude -p 'salut'" }],
      ['run_bash', { command: 'git push origin main -u' }],
      ['run_bash', { command: 'git push --force' }],
    ], 3);
    expect(textOf(claude.content)).toContain('claude-run: [--restricted] [--strict-mcp-config] [--permission-prompts] [none] [-p] [salut]');
    // Every other protocol is named off, and the push goes to the pinned GitHub URL, whatever .git/config says.
    const gitLine = textOf(git.content);
    // No hook, file monitor or submodule of the project runs either.
    expect(gitLine).toContain(
      'git-run: -c core.hooksPath=/dev/null -c core.fsmonitor=false -c submodule.recurse=false -c diff.ignoreSubmodules=all -c fetch.recurseSubmodules=false -c push.recurseSubmodules=no -c protocol.allow=never -c protocol.ext.allow=never',
    );
    expect(gitLine).toContain('-c protocol.https.allow=always -c remote.origin.pushurl=https://github.com/acme/app.git push -u origin main');
    expect(gitLine).not.toMatch(/protocol\.(ssh|file)\.allow=always/);
    const refused = textOf(forced.content);
    expect(refused).toContain('⛔ Git vers GitHub hors sandbox refusé (option « --force » non admise (admises : -u, --set-upstream, -q, --quiet)). Commande exécutée dans la sandbox, où GitHub est injoignable.\n\n');
    expect(refused).toContain('sandbox-git push --force');
  });
});
