// The web-view watch with the real page: the page's boot handshake reaches the watch, and a page
// whose heartbeats stop reaching it is judged dead and reloaded, then confirmed recovered by the
// reloaded page's own first heartbeat.
import { describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, pageBooted, waitFor } from './harness';
import { pageRig } from './rigs';

describe('the web-view watch on the real page', () => {
  const events = () => {
    const file = join(rig.app.home, '.kelvra', 'park-events.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l) as { event: string; detail: Record<string, unknown> });
  };
  const seen = (name: string) => events().find((e) => e.event === name);

  const rig = pageRig();

  it('takes the boot acknowledgement, then reloads a page gone silent and confirms its recovery', async () => {
    const ack = await waitFor('the boot acknowledgement', () => seen('boot_offer_ack'));
    expect(ack.detail).toMatchObject({ generation: 1 });

    await rig.page.evaluate(() => ((window as unknown as { __zvBeforeReload: number }).__zvBeforeReload = 1));
    // The page's heartbeats go on but no longer arrive, except the first beat of a new page.
    const silenced = '**/ipc/webview_heartbeat';
    await rig.page.route(silenced, (route) => {
      const counters = JSON.parse(route.request().postData() ?? '{}').counters ?? {};
      return counters.boot_offer || counters.tick === 0 ? route.continue() : route.abort();
    });
    // A beat already on its way lands before the last one the watch is given.
    await rig.page.waitForTimeout(500);
    const beat = await callCommand(rig.app, 'webview_heartbeat', { counters: { tick: 3, hidden: false } });
    expect(await beat.json()).toBe(0);

    // Silent for 20 s: the watch's fifth-tick check finds the page dead and reloads it.
    const crash = await waitFor('the crash verdict', () => seen('webcontent_crash'), 90_000);
    expect(crash.detail).toMatchObject({ recovery_attempt: 1, threshold_ms: 20000, page_hidden: false, last_counters: { tick: 3, hidden: false } });
    await expect.poll(() => rig.page.evaluate(() => (window as unknown as { __zvBeforeReload?: number }).__zvBeforeReload ?? null), { timeout: 60_000 }).toBeNull();
    await pageBooted(rig.page);

    // The reloaded page speaks again with tick 0: a confirmed recovery.
    const confirmed = await waitFor('the confirmation', () => seen('webcontent_recovery_confirmed'), 60_000);
    expect(confirmed.detail).toMatchObject({ recoveries_in_window: 1 });
    expect(seen('webcontent_crash_refuted')).toBeUndefined();
    await rig.page.unroute(silenced);
    const snapshotFile = join(rig.app.home, '.kelvra', 'webview-heartbeat-last.public.json');
    const snapshot = await waitFor('the snapshot of tick 0', () => {
      const last = JSON.parse(readFileSync(snapshotFile, 'utf8'));
      return last.tick === 0 ? last : undefined;
    });
    expect(snapshot).toMatchObject({ tick: 0, instance: 'public', webcontent_pid: null, perf_flags: expect.stringMatching(/^v40:/) });
  }, 300_000);
});
