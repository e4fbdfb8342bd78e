// What the agent's project tools answer and how their calls are drawn, in the real page: the
// file tree of `list_files` and the listing of `search_files` as the model reads them, with
// their labels in the tool rows, and a build run in the background drawn as a build card, from
// `run_bash` and from the developer flavour's `build`.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { scriptedTurn, textOf } from './agentPage';
import { agentRig } from './rigs';

const toolResult = (content: any[]) => content.find((b: any) => b.type === 'tool_result');
const literal = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

describe('project tool texts and build cards through the real page', () => {
  // A small tree shaped as this product's repository, with a native project already configured.
  const rig = agentRig('zentrova', {
    env: { ZENTROVA_FLAVOR: 'developer' },
    files: {
      'a/b/c.txt': 'c\n',
      'notes.txt': Array.from({ length: 24 }, (_, i) => ([10, 11, 20].includes(i + 1) ? `alpha ${i + 1}` : `ligne ${i + 1}`)).join('\n') + '\n',
      'CMakeLists.txt': 'cmake_minimum_required(VERSION 3.20)\nproject(zentrova_desktop C)\nadd_executable(outil main.c)\n',
      'main.c': 'int main(void) { return 0; }\n',
      'scripts/run-tests': '#!/bin/sh\nexit 0\n',
      'web/package.json': JSON.stringify({ name: 'page', private: true, scripts: { check: 'echo page vérifiée' } }),
    },
    prepare: (project) => execFileSync('cmake', ['-S', project, '-B', join(project, 'build'), '-G', 'Ninja'], { stdio: 'ignore' }),
  });

  // A finished call is drawn in its turn's tool group: a chip in the folded head, or a card.
  const rowLabel = (tool: string) => rig.tab.page.locator(`.tool-group .chip[data-tool-name="${tool}"], .tool-card[data-tool-name="${tool}"] .name`).last();

  it('answers list_files with its count line and the file tree, labelled LIST', async () => {
    const [content] = await scriptedTurn(rig.api, rig.tab, 'Liste a', [['list_files', { pattern: 'a/**/*' }]], 'Listé.', 0);
    const result = toolResult(content);
    expect(result.is_error).toBeFalsy();
    expect(textOf(result.content)).toMatch(new RegExp(`^1 fichier\\(s\\) — recherche dans : ${literal(rig.project)}/?\\.\na/\n  b/\n    f c\\.txt$`));
    expect(await rowLabel('list_files').textContent()).toBe('LIST');
  });

  it('answers search_files with its head, the hits of each file with their gaps, and its foot, labelled SEARCH', async () => {
    const [content] = await scriptedTurn(rig.api, rig.tab, 'Cherche alpha', [['search_files', { pattern: 'alpha', glob: 'notes.txt', context_chars: 0 }]], 'Trouvé.', 0);
    const text = textOf(toolResult(content).content);
    expect(text.split('\n')[0]).toMatch(new RegExp(`^3 affiché\\(s\\) sur 3 trouvé\\(s\\) — recherche dans : ${literal(rig.project)}/?\\. `));
    // Without context each hit is the match alone; line 11 follows line 10, line 20 comes after a gap.
    expect(text).toContain('\n\nnotes.txt:\n10: …alpha…\n11: …alpha…\n…\n20: …alpha…\n\n');
    expect(text.trimEnd().endsWith('Besoin de plus : relancer avec pattern/glob/max_results plus ciblés.')).toBe(true);
    expect(await rowLabel('search_files').textContent()).toBe('SEARCH');
  });

  it('draws cmake --build run in the background as a build card that follows its job to the end', async () => {
    await scriptedTurn(rig.api, rig.tab, 'Compile en fond', [['run_bash', { command: 'cmake --build build', background: true }]], 'Compilation lancée.', 1);
    const card = rig.tab.page.locator('.tool-card[data-tool-name="run_bash"] .build-card').last();
    await card.waitFor({ timeout: 20_000 });
    await expect.poll(() => card.getAttribute('data-status'), { timeout: 60_000 }).toBe('success');
    expect(await card.locator('.build-title').textContent()).toBe('Compilation C++');
    expect(await card.locator('.build-script').textContent()).toBe('cmake --build');
    expect(await card.locator('.build-badge').textContent()).toBe('✓ terminé');
    expect(await card.locator('.build-step').evaluateAll((els) => els.map((e) => [e.getAttribute('data-step'), e.getAttribute('data-status')]))).toEqual([['compile', 'done']]);
    await card.locator('.build-logs-toggle').click();
    const logs = (await card.locator('.build-logs').textContent()) ?? '';
    expect(logs.startsWith('$ cmake --build build\n')).toBe(true);
    expect(logs).toMatch(/Linking C executable outil/);
  });

  it('draws a build call of the developer flavour the same way, and its end wakes the agent', async () => {
    await scriptedTurn(rig.api, rig.tab, 'Vérifie le build', [['build', { target: 'check' }]], 'Build lancé.', 1);
    // The wake-up turn once the job ends.
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Build vu.'])) });
    const card = rig.tab.page.locator('.tool-card[data-tool-name="build"] .build-card').last();
    await card.waitFor({ timeout: 20_000 });
    await expect.poll(() => card.getAttribute('data-status'), { timeout: 90_000 }).not.toBe('running');
    expect(await card.locator('.build-script').textContent()).toBe('cmake --build');
    await card.locator('.build-logs-toggle').click().catch(() => {});
    const logs = (await card.locator('.build-logs').textContent()) ?? '';
    expect(logs).toContain('$ cmake -S . -B build -G Ninja -DZV_BUILD_PAGE=ON >/dev/null && cmake --build build -j 4 && (cd web && npm run check)');
    expect(await card.getAttribute('data-status')).toBe('success');
    await expect.poll(() => rig.tab.page.locator('.message-assistant').last().textContent(), { timeout: 30_000 }).toContain('Build vu.');
  });
});
