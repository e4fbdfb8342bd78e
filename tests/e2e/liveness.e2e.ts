// The page's liveness over the real back end: the main window's heartbeats reach the web-view
// watch and its journal, the stall probe that stands in for long tasks on the Linux web view
// journals a blocked main thread, and the page's lifecycle checkpoints and its one lifecycle
// report reach the lifecycle state and the maker API.
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, ipcCallsOf, waitFor } from './harness';
import { pageRig } from './rigs';

const jsonLines = (file: string) =>
  existsSync(file)
    ? readFileSync(file, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l) as Record<string, any>)
    : [];

describe('the page liveness on the real back end', () => {
  const beats: Array<Record<string, any>> = [];

  const rig = pageRig({
      beforeLoad: async (p) => {
        // As in the Linux web view: no long-task entries, so the page's own stall probe runs.
        await p.addInitScript(() => {
          const types = PerformanceObserver.supportedEntryTypes.filter((t) => t !== 'longtask');
          Object.defineProperty(PerformanceObserver, 'supportedEntryTypes', { get: () => types, configurable: true });
        });
        p.on('request', (r) => {
          for (const call of ipcCallsOf(r)) {
            if (call.cmd !== 'webview_heartbeat') continue;
            const counters = (call.args.counters ?? {}) as Record<string, unknown>;
            if (!counters.boot_offer) beats.push(counters);
          }
        });
      },
    });

  it('beats every 5 s with its counters, and the beats land in the heartbeat journal', async () => {
    await waitFor('two heartbeats', () => (beats.length >= 2 ? true : undefined), 15_000);
    expect(beats.slice(0, 2).map((b) => b.tick)).toEqual([0, 1]);
    expect(beats[0]).toMatchObject({
      tick: 0,
      stalls: expect.any(Number),
      hidden: false,
      dom_nodes: expect.any(Number),
      perf_flags: expect.stringMatching(/^v40:[01]{50}$/),
    });
    // Once the tabs are up, their counters ride along.
    expect(beats[1]).toMatchObject({ tick: 1, chat_tabs: 1, chat_tab_activity: expect.anything(), dom_nodes: beats[0]!.dom_nodes });
    const journal = join(rig.app.home, '.kelvra', 'webview-heartbeat.jsonl');
    const first = await waitFor('the journal line of tick 0', () => jsonLines(journal).find((l) => l.tick === 0));
    expect(first).toMatchObject({ pid: rig.app.proc.pid, instance: 'public', perf_flags: beats[0]!.perf_flags, stalls: 0 });
  }, 30_000);

  it('journals a blocked main thread as a stall and counts it in the next heartbeat', async () => {
    const events = () => jsonLines(join(rig.app.home, '.kelvra', 'park-events.jsonl'));
    const stalls = () => events().filter((e) => e.event === 'mainthread_stall');
    const before = stalls().length;
    await rig.page.evaluate(() => {
      const end = performance.now() + 700;
      while (performance.now() < end) {
        /* the main thread is busy */
      }
    });
    const stall = await waitFor('the stall event', () => stalls()[before], 10_000);
    expect(stall.detail ?? stall).toMatchObject({ method: 'raf-sampled' });
    expect((stall.detail ?? stall).dur_ms).toBeGreaterThanOrEqual(400);
    await waitFor('a heartbeat counting it', () => (beats.some((b) => b.stalls > before) ? true : undefined), 10_000);
  }, 30_000);

  it('adds its checkpoints to the boot and sends one lifecycle report', async () => {
    const summary = await (await callCommand(rig.app, 'lifecycle_init', {})).json();
    const state = () => JSON.parse(readFileSync(join(rig.app.dataDir, 'lifecycle_state.json'), 'utf8'));
    const events = await waitFor('the page checkpoints', () => {
      const names = state().current_boot.checkpoints.map((c: { event: string }) => c.event);
      return names.includes('modal_shown') ? names : undefined;
    });
    expect(events).toEqual(expect.arrayContaining(['bundle_loaded', 'app_mounted', 'modal_shown']));
    // The stand-in listens on the one port every page is built with: only this boot's reports count.
    const pageReports = () =>
      rig.api.posted('/telemetry/lifecycle').filter((r) => r.json && !('boot_kind' in r.json) && r.json.boot_id === summary.boot_id);
    const [report] = await waitFor('the lifecycle report', () => (pageReports().length ? pageReports() : undefined));
    expect(report!.headers.authorization).toBeUndefined();
    expect(report!.json).toMatchObject({
      install_id: summary.install_id,
      boot_id: summary.boot_id,
      app_version: 'zvd_1.0.663',
      flavor: 'public',
      webkit_version: expect.stringMatching(/^\d+(\.\d+)*$/),
      shutdown_reason: null,
      last_event_before_shutdown: null,
    });
    expect(report!.json.os).toEqual(expect.any(String));
    const sent = report!.json.checkpoints.map((c: { event: string }) => c.event);
    expect(sent).toEqual(expect.arrayContaining(['bundle_loaded', 'app_mounted', 'modal_shown']));
    const bundle = report!.json.checkpoints.find((c: { event: string }) => c.event === 'bundle_loaded');
    expect(bundle.delay_ms_since_boot).toBe(bundle.ts_unix_ms - summary.boot_started_unix_ms);
    await rig.page.waitForTimeout(1000);
    expect(pageReports()).toHaveLength(1);
  }, 30_000);
});
