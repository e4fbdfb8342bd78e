// The page's timing on the real page: a slow command call persisted through the span store when
// the page goes away, the startup run and the user's statistics in the observatory, and long
// main-thread tasks in the park-event journal (headless Chromium reports them).
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, ipcCallsOf, type IpcCall } from './harness';
import { pageRig } from './rigs';

const SCOPES = '/telemetry/timing-scopes';
const KEY = 'zk_timing_e2e';
const rows = { rows: [{ scope: 'simple_chat', buckets: [0, 3, 1], sum_wall_ms: 4200, wall_count: 4, sum_cpu_ms: 0, cpu_count: 0 }] };

describe('page timing on the real page', () => {
  const ipc: string[] = [];
  const persistCalls: IpcCall[] = [];
  const rig = pageRig({
    signedIn: KEY,
    // A batch left in page storage is sent again first, then the rows are read.
    beforeStart: () => {
      rig.api.queue(SCOPES, { status: 200, body: '{}' });
      rig.api.queue(SCOPES, { status: 200, body: JSON.stringify(rows) });
    },
    beforeLoad: async (page) => {
      await page.addInitScript(() => {
        if (sessionStorage.getItem('zv-timing-seeded')) return;
        sessionStorage.setItem('zv-timing-seeded', '1');
        localStorage.setItem('timing-scope-user:pending:b-left', JSON.stringify({ batch_id: 'b-left', deltas: [{ scope: 'simple_chat' }] }));
      });
      page.on('request', (r) => {
        for (const call of ipcCallsOf(r)) {
          ipc.push(call.cmd);
          if (call.cmd === 'timing_persist_spans') persistCalls.push(call);
        }
      });
      // The lifecycle summary answers slowly: well above the persistence threshold of a command.
      await page.route('**/ipc/lifecycle_init', async (route) => {
        await new Promise((r) => setTimeout(r, 1300));
        await route.continue();
      });
    },
  });

  it('holds the startup run in the observatory once the window is shown', async () => {
    await expect
      .poll(() => rig.page.evaluate(() => (window as any).__keTimingObservatory().totalByScope.app_startup ?? 0), { timeout: 10_000 })
      .toBe(1);
    const seen = await rig.page.evaluate(() => (window as any).__keTimingObservatory());
    expect(seen.labelByScope.app_startup).toBe('Démarrage app');
    const run = seen.runs.find((r: { scope: string }) => r.scope === 'app_startup');
    expect(run.marks.map((m: { key: string }) => m.key)).toEqual(expect.arrayContaining(['navigation', 'main_module', 'settings_ready', 'app_mounted', 'display_callback']));
    // Its CPU time comes from the back end's process snapshot.
    expect(run.cpuMs).toBeGreaterThanOrEqual(0);
  });

  it("answers the process's CPU snapshot, and none for a web view it does not host", async () => {
    const first = await (await callCommand(rig.app, 'timing_process_cpu_snapshot', {})).json();
    expect(first).toEqual({ cpuMs: expect.any(Number), cycles: expect.any(Number) });
    expect(first.cpuMs).toBeGreaterThan(0);
    const later = await (await callCommand(rig.app, 'timing_process_cpu_snapshot', {})).json();
    expect(later.cycles).toBeGreaterThanOrEqual(first.cycles);
    // The headless host's page runs in a browser of its own: no web-content process is known.
    expect(await (await callCommand(rig.app, 'timing_webview_cpu_snapshot', {})).json()).toBeNull();
  });

  it("resends the page's stored batch, then loads the user's statistics with the key", async () => {
    await expect.poll(() => rig.page.evaluate(() => (window as any).__keTimingObservatory().userStatsLoaded), { timeout: 10_000 }).toBe(true);
    const calls = rig.api.requests.filter((r) => r.path === SCOPES);
    expect(calls.map((r) => `${r.method} ${r.json?.batch_id ?? ''}`.trim())).toEqual(['POST b-left', 'GET']);
    expect(calls.every((r) => r.headers.authorization === `Bearer ${KEY}`)).toBe(true);
    expect(await rig.page.evaluate(() => localStorage.getItem('timing-scope-user:pending:b-left'))).toBeNull();
  });

  it('sends the slow call through timing_persist_spans before the flush when the page hides, and the store keeps it', async () => {
    await expect.poll(() => rig.page.evaluate(() => (window as any).__keIpcCounts?.lifecycle_init?.resolved ?? 0), { timeout: 10_000 }).toBe(1);
    const flushed = rig.page.waitForResponse((r) => r.url().includes('/ipc/timing_flush_spans'));
    const from = ipc.length;
    await rig.page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    const flush = await flushed;
    expect(`${flush.status()} ${await flush.text()}`).toBe('200 null');
    const timingCalls = ipc.slice(from).filter((n) => n.startsWith('timing_'));
    expect(timingCalls.slice(0, 2)).toEqual(['timing_persist_spans', 'timing_flush_spans']);

    const sent = persistCalls.at(-1)!;
    expect(await sent.answer()).toBe('200 null');
    const spans = (sent.args.args as { spans: unknown }).spans as Array<{ name: string; family: string; dur_ms: number; children: Array<{ name: string }> }>;
    expect(spans.map((s) => s.name)).toEqual(['lifecycle_init']);
    expect(spans[0]!.family).toBe('ipc_cmd');
    expect(spans[0]!.dur_ms).toBeGreaterThanOrEqual(1300);
    expect(spans[0]!.children.length).toBeGreaterThan(0);
    expect(spans[0]!.children.length).toBeLessThanOrEqual(12);

    const spool = JSON.parse(readFileSync(join(rig.app.home, '.kelvra', 'timing-tier3-spool.zentrova-desktop.json'), 'utf8'));
    const kept = spool.samples.filter((s: { name: string }) => s.name === 'lifecycle_init');
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatchObject({ family: 'ipc_cmd', source: 'js' });
    // Its context: the aggregates of the most recent command names, at most 12.
    const context = JSON.parse(kept[0].children_json).js as Array<{ name: string; durs: number[]; count: number }>;
    expect(context.length).toBeGreaterThan(0);
    expect(context.length).toBeLessThanOrEqual(12);
    expect(context.every((a) => typeof a.name === 'string' && a.durs.length === Math.min(a.count, 8))).toBe(true);
    // The store's own commands are never persisted.
    expect(spool.samples.some((s: { name: string }) => s.name.startsWith('timing_'))).toBe(false);
  });

  it('records long main-thread tasks as park events, at most 20 a minute', async () => {
    const journal = join(rig.app.home, '.kelvra', 'park-events.jsonl');
    const longTasks = () =>
      existsSync(journal)
        ? readFileSync(journal, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l))
            .filter((e) => e.event === 'longtask')
        : [];
    // Each loop runs as a task of the page's own (a timer), as the browser times tasks.
    const busy = (ms: number) =>
      rig.page.evaluate(
        (d) =>
          new Promise<void>((done) =>
            setTimeout(() => {
              const end = performance.now() + d;
              while (performance.now() < end) {
                /* a busy main thread */
              }
              done();
            }, 0),
          ),
        ms,
      );
    const before = longTasks().length;
    await busy(250);
    await expect.poll(() => longTasks().length, { timeout: 10_000 }).toBe(before + 1);
    expect(longTasks().at(-1)).toMatchObject({ kind: 'self', dur_ms: expect.any(Number) });
    expect(longTasks().at(-1).dur_ms).toBeGreaterThanOrEqual(250);

    // A task well below 200 ms is not one.
    await busy(120);
    for (let i = 0; i < 24; i++) await busy(215);
    await expect.poll(() => longTasks().length, { timeout: 15_000 }).toBe(20);
    await new Promise((r) => setTimeout(r, 1000));
    expect(longTasks()).toHaveLength(20);
    expect(longTasks().every((e) => e.dur_ms >= 200)).toBe(true);
  });
});
