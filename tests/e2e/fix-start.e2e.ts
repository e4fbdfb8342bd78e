// Starting work through the real page and back end: `/ke-auto` with the model's task-list tools and
// their mirror file on disk, and `/ke-fix` running a repository's preflight script in real bash,
// its start card following the steps, the prepared worktree becoming the project and the session
// state seeded before the model is called.
import { beforeAll, describe, expect, it } from 'vitest';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { lastUserContent, openAgentTab, toolCallChunks, type AgentTab } from './agentPage';
import { appRig } from './rigs';

const write = (path: string, text: string) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};
const bodyOf = (r: { full: any; json: any }) => r.full ?? r.json;
const textOf = (content: any): string => (typeof content === 'string' ? content : JSON.stringify(content));

describe('starting work through the real page', () => {
  // The repair and autonomous commands are the developer flavour's.
  const rig = appRig({ env: { ZENTROVA_FLAVOR: 'developer' } });
  let tab: AgentTab;
  beforeAll(async () => {
    tab = await openAgentTab(rig.app, rig.browser);
  });

  const turns = (from: number) => rig.api.chatRequests().slice(from).filter((r) => bodyOf(r).conv_id !== 'auto-title-gen');
  const idle = (tab: AgentTab) => expect.poll(() => tab.page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 30_000 }).toBe('idle');

  it('/ke-fix: the preflight script runs, its card follows the steps, the worktree becomes the project', async () => {
    const project = join(rig.app.home, 'projets', 'K.Elvra.Desktop');
    const worktree = join(project, '.claude', 'worktrees', 'is-3-menu-1a2b3c4d');
    write(join(project, '.kelvra', 'skills', 'ke-fix', 'SKILL.md'), '---\ndescription: Corriger un bug\n---\nCorrige $ARGUMENTS.\n');
    const script = join(project, 'scripts', 'uifx-preflight.sh');
    write(
      script,
      [
        '#!/bin/bash',
        'id8="$1"',
        'step() { echo "::ke-fix1:: step=$1 status=start started_at=$(date +%s)"; sleep "$2"; echo "::ke-fix1:: step=$1 status=done duration=$2"; }',
        'echo "▶ ingest"',
        'step ingest 1',
        'echo "✅ ingest terminé"',
        'echo "▶ Phase 1 automatique"',
        'step prepare 2',
        `mkdir -p '${worktree}'`,
        'step worktree 1',
        'echo "BRANCH=is/3-menu-$id8"',
        `echo "WORKTREE=${worktree}"`,
        'echo "REFS:"',
        'echo "  - doc/plan.md — le plan du fix"',
        'echo "fin du préflight"',
      ].join('\n') + '\n',
    );
    chmodSync(script, 0o755);
    await tab.openProject(project);

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Je lis le plan.'])) });
    const before = rig.api.chatRequests().length;
    // The first send asks for the key: the command waits for it and then runs as typed.
    await tab.send('/ke-fix 1a2b3c4d');
    await tab.enterKey();

    const card = tab.page.locator('.message-system-card .phase-b-progress').last();
    await expect.poll(() => card.locator('[data-status="running"]').allTextContents(), { timeout: 30_000 }).toEqual(
      expect.arrayContaining([expect.stringContaining('◷ Préparation du worktree')]),
    );
    await expect.poll(() => card.getAttribute('data-finished'), { timeout: 60_000 }).toBe('true');
    expect(await card.locator('.phase-b-heading strong').textContent()).toBe('Chantier prêt');
    expect(await card.locator('[data-status="done"]').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('✓ Synchronisation des bugs'), expect.stringContaining('✓ Ouverture du chantier')]),
    );

    await expect.poll(() => tab.page.locator('.message-assistant').last().textContent(), { timeout: 60_000 }).toContain('Je lis le plan.');
    await idle(tab);
    const sent = turns(before);
    const first = textOf(lastUserContent(sent[0]!));
    expect(first).toContain('<ke_fix_auto_preflight command=');
    expect(first).toContain(`WORKTREE=${worktree}`);
    expect(first).not.toContain('::ke-fix1::');
    expect(existsSync(worktree)).toBe(true);

    const convId = bodyOf(sent[0]!).conv_id as string;
    const doc = ((await (await callCommand(rig.app, 'session_state_read', { convId })).json()) as { state: any }).state;
    expect(doc).toMatchObject({ id8: '1a2b3c4d', nom: 'is/3-menu-1a2b3c4d', phase: '2.0' });
    expect(doc.references).toEqual([expect.objectContaining({ path: 'doc/plan.md', note: 'le plan du fix' })]);
  }, 180_000);
  it('/ke-auto: the proposed list reaches the mirror file, and the finished list ends in the checkout', async () => {
    const project = join(rig.app.home, 'projets', 'auto');
    mkdirSync(project, { recursive: true });
    await tab.openProject(project);

    rig.api.queue('/ai/proxy', {
      chunks: toolCallChunks('toolu_tl_1', 'tasklist_propose', {
        objective: 'Ranger le module',
        tasks: [
          { num: 1, text: 'Lire le module' },
          { num: 99, text: 'RECURRING [tests verts] : relancer les tests', recurring: true },
        ],
      }),
    });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Liste proposée.'])) });
    const before = rig.api.chatRequests().length;
    await tab.send('/ke-auto Ranger le module');
    if (!tab.keyEntered) await tab.enterKey();
    await expect.poll(() => tab.page.locator('.message-assistant').last().textContent(), { timeout: 60_000 }).toContain('Liste proposée.');
    await idle(tab);
    const sent = turns(before);
    const convId = bodyOf(sent[0]!).conv_id as string;
    const proposed = (lastUserContent(sent[1]!) as any[]).find((b) => b.type === 'tool_result');
    expect(proposed.is_error).toBeFalsy();
    const file = join(project, `-running_tasklist_${convId.replace(/[^A-Za-z0-9_-]/g, '_')}.md`);
    expect(readFileSync(file, 'utf8')).toBe(
      `<!-- pid:${rig.app.proc.pid} -->\n# Running Tasklist\n\n> Objectif : Ranger le module\n\n## Tâches\n\n- [ ] 1. Lire le module\n- [ ] 99. RECURRING [tests verts] : relancer les tests\n\n## Notes\n\n\n`,
    );

    // The user's answer validates the list; the model checks both tasks, so no reminder follows.
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_tl_2', 'tasklist_check', { num: 1, done: true }) });
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_tl_3', 'tasklist_check', { num: 99, done: true }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Tâche 1 faite.'])) });
    // The finished list then starts the checkout turn.
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bilan fait.'])) });
    const next = rig.api.chatRequests().length;
    await tab.send('Validé, vas-y');
    await expect.poll(() => tab.page.locator('.message-assistant').last().textContent(), { timeout: 60_000 }).toContain('Tâche 1 faite.');
    await idle(tab);
    const checked = (lastUserContent(turns(next)[1]!) as any[]).find((b) => b.type === 'tool_result');
    expect(textOf(checked.content)).toContain('Tâche 1 cochée — 1/2');
    // Every task checked: the mode says so, removes its mirror file and runs the checkout.
    await expect.poll(() => tab.page.getByText('✅ ke-auto : toutes les tâches sont cochées — déclenchement /checkout').count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await expect.poll(() => existsSync(file), { timeout: 15_000 }).toBe(false);
    await expect.poll(() => turns(next).some((r) => textOf(lastUserContent(r)).includes('/checkout')), { timeout: 30_000 }).toBe(true);
  }, 180_000);

});
