// The chronometer of a conversation's session state, ticked by the real page: with the idle
// budget switched off an idle page flushes a running chronometer at the busy pace.
import { beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { openAgentTab, type AgentTab } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { appRig } from './rigs';

describe('chronometer ticks', () => {
  const rig = appRig({ browser: { eachPage: (p) => p.addInitScript(() => localStorage.setItem('zvd_cssConfig_v1', JSON.stringify({ perf_idle_budget: 0 }))) } });
  let tab: AgentTab;

  const folder = () => join(rig.app.dataDir, 'conversations');
  const stored = () => {
    const names = existsSync(folder()) ? readdirSync(folder()).filter((n) => n.startsWith('conv__') && n.endsWith('.json')) : [];
    return names.length ? JSON.parse(readFileSync(join(folder(), names[0]!), 'utf8')) : null;
  };

  beforeAll(async () => {
    tab = await openAgentTab(rig.app, rig.browser);
  });

  it('flushes a running chronometer of an idle page within the busy pace when the idle budget is off', { timeout: 60_000 }, async () => {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bien reçu.'])) });
    await tab.send('Prépare le budget');
    await tab.enterKey();
    await expect.poll(() => stored()?.messages?.length ?? 0, { timeout: 20_000 }).toBeGreaterThanOrEqual(2);
    await expect.poll(() => tab.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');
    const convId = stored().convId;
    const flushes = () => tab.page.evaluate(() => (window as any).__keIpcCounts?.session_state_chrono?.resolved ?? 0);
    const before = await flushes();
    // A phase starts the chronometer; the change reaches the page by its event.
    const reply = await callCommand(rig.app, 'session_state_update', { convId, op: { operation: 'set_field', field: 'phase', value: '1' } });
    expect((await reply.json()).is_error).toBe(false);
    // An idle page with the budget on waits 60 s; off, the next tick is at most 15 s away.
    await expect.poll(flushes, { timeout: 17_000, interval: 500 }).toBeGreaterThan(before);
  });
});
