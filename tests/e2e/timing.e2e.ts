// Timing spans through the running product: the span commands over the IPC land in the tier-3
// spool, a bridge build pushes them to the maker API stand-in, and the page's unload flush is
// answered by the back end.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, linkSync, readdirSync, unlinkSync, mkdirSync, readFileSync, rmSync, writeFileSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { startMakerApi, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { binDir, callCommand, launchBrowser, openMainWindow, startApp, type RunningApp } from './harness';

const span = (name: string, dur_ms: number) => ({ at_ms: 1_700_000_000_000, name, family: 'ipc_cmd', dur_ms, conv_id: 'c-1', children: [{ n: 1 }] });

async function answer(app: RunningApp, name: string, args: unknown): Promise<string> {
  const r = await callCommand(app, name, args);
  return `${r.status} ${await r.text()}`;
}

const spoolOf = (app: RunningApp) => join(app.home, '.kelvra', 'timing-tier3-spool.zentrova-desktop.json');

describe('timing spans in a public build', () => {
  let app: RunningApp;
  beforeAll(async () => {
    app = await startApp();
  });
  afterAll(async () => {
    await app?.stop();
  });

  it('stores the spans it is handed once a flush has run', async () => {
    expect(await answer(app, 'timing_persist_spans', { args: { spans: [span('conv_save', 40), span('conv_load', 2)] } })).toBe('200 null');
    expect(await answer(app, 'timing_persist_span', { args: span('conv_save', 60) })).toBe('200 null');
    expect(await answer(app, 'timing_flush_spans', {})).toBe('200 null');
    const spool = JSON.parse(readFileSync(spoolOf(app), 'utf8'));
    const names = spool.samples.map((s: { name: string }) => s.name).sort();
    expect(names).toEqual(['conv_load', 'conv_save', 'conv_save']);
    const save = spool.stats.find((s: { name: string }) => s.name === 'conv_save');
    expect(save).toMatchObject({ family: 'ipc_cmd', day: '2023-11-14', app_version: '1.0.663', count: 2, sum_ms: 100.0 });
    expect(JSON.parse(spool.samples[0].children_json)).toMatchObject({ js: [{ n: 1 }], rust: expect.any(Array) });
    // A public build never posts, so nothing says anything about a push.
    expect(app.stderr()).not.toContain('[timing-tier3] push');
  });

  it("carries the search index's job times in every page span", async () => {
    const at = Date.now();
    const body = { version: 4, convId: 'conv_fts', title: 'Indexée', messages: [{ id: 1, type: 'user', content: 'mot', receivedAt: at }], messageIndex: 1, savedAt: at };
    const meta = { convId: 'conv_fts', title: 'Indexée', messageIndex: 1, messageCount: 1, savedAt: at, lastMessageAt: at };
    expect((await callCommand(app, 'conv_save', { convId: 'conv_fts', payload: JSON.stringify(body), meta })).ok).toBe(true);
    await expect
      .poll(
        async () => {
          await answer(app, 'timing_persist_span', { args: span('probe', 1) });
          await answer(app, 'timing_flush_spans', {});
          const spool = JSON.parse(readFileSync(spoolOf(app), 'utf8'));
          const probes = spool.samples.filter((s: { name: string }) => s.name === 'probe');
          const latest = probes.sort((a: { key: string }, b: { key: string }) => Number(b.key.split(':')[2]) - Number(a.key.split(':')[2]))[0];
          return JSON.parse(latest.children_json).rust.map((a: { name: string; family: string }) => `${a.family} ${a.name}`);
        },
        { timeout: 15_000, interval: 250 },
      )
      .toContain('fts fts.reindex_conv');
  });

  it('answers the page flush when the main page goes away', async () => {
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await openMainWindow(page, app);
      const flushed = page.waitForResponse((r) => r.url().includes('/ipc/timing_flush_spans'));
      await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
      const response = await flushed;
      expect(`${response.status()} ${await response.text()}`).toBe('200 null');
    } finally {
      await browser.close();
    }
  });
});

describe('timing spans in a bridge build', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  // The app core tells a bridge build by the folder its program runs from.
  const bridgeDir = join(binDir, '..', 'Zentrova Bridge.app');
  const bridgeExe = join(bridgeDir, 'zentrova-desktop');
  const helperPidFile = join(binDir, '..', 'timing-e2e-helper.pid');
  let startMs = 0;

  beforeAll(async () => {
    api = await startMakerApi();
    rmSync(bridgeDir, { recursive: true, force: true });
    rmSync(helperPidFile, { force: true });
    mkdirSync(bridgeDir, { recursive: true });
    // As installed: the program with its host modules beside it.
    for (const file of ['zentrova-desktop', 'libzv-headless.so', 'libzv-windowed.so']) {
      if (!existsSync(join(binDir, file))) continue;
      try {
        linkSync(join(binDir, file), join(bridgeDir, file));
      } catch {
        copyFileSync(join(binDir, file), join(bridgeDir, file));
      }
    }
    // A legacy scope database and a back-fill helper that hangs: the start must not wait for it.
    mkdirSync(join(bridgeDir, 'scripts'));
    writeFileSync(
      join(bridgeDir, 'scripts', 'timing-pg.py'),
      `import os, sys, time\nif sys.argv[1] != 'backfill': sys.exit(3)\nopen(${JSON.stringify(helperPidFile)}, 'w').write(str(os.getpid()))\ntime.sleep(600)\n`,
      { mode: 0o700 },
    );
    const started = Date.now();
    app = await startApp(
      { KELVRA_API_URL: api.url },
      {
        exe: bridgeExe,
        beforeStart: (home) => {
          mkdirSync(join(home, '.kelvra'), { recursive: true });
          writeFileSync(join(home, '.kelvra', 'timed-paths-hist.sqlite'), 'legacy');
          writeFileSync(join(home, '.kelvra', 'desktop_api_key'), 'zk_bridge_test\n');
        },
      },
    );
    startMs = Date.now() - started;
  });
  afterAll(async () => {
    await app?.stop();
    await api?.close();
    if (existsSync(helperPidFile)) {
      try {
        process.kill(Number(readFileSync(helperPidFile, 'utf8')), 'SIGKILL');
      } catch {
        /* already gone */
      }
      unlinkSync(helperPidFile);
    }
    rmSync(bridgeDir, { recursive: true, force: true });
  });

  it('reaches its window while the scope back-fill helper still runs', async () => {
    await expect.poll(() => existsSync(helperPidFile), { timeout: 10_000 }).toBe(true);
    const pid = Number(readFileSync(helperPidFile, 'utf8'));
    expect(() => process.kill(pid, 0)).not.toThrow();
    expect(startMs).toBeLessThan(60_000);
    const names = readdirSync(`/proc/${app.proc.pid}/task`).map((t) => readFileSync(`/proc/${app.proc.pid}/task/${t}/comm`, 'utf8').trim());
    expect(names).toEqual(expect.arrayContaining(['timing-scope-pu', 'timing-store']));
  });

  it('pushes the spans to the maker API and resends a refused batch under the same id', async () => {
    api.queue('/telemetry/timing-tier3', { status: 503 });
    expect(await answer(app, 'timing_persist_spans', { args: { spans: [span('conv_save', 40)] } })).toBe('200 null');
    expect(await answer(app, 'timing_flush_spans', {})).toBe('200 null');
    expect(await answer(app, 'timing_flush_spans', {})).toBe('200 null');
    const pushes = api.requests.filter((r) => r.path === '/telemetry/timing-tier3');
    expect(pushes).toHaveLength(2);
    expect(pushes[0]!.headers.authorization).toBe('Bearer zk_bridge_test');
    expect(pushes[1]!.body).toBe(pushes[0]!.body);
    const body = pushes[1]!.json;
    expect(Object.keys(body)).toEqual(['batch_id', 'samples', 'stats']);
    expect(body.batch_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(body.stats[0]).toMatchObject({ name: 'conv_save', app_version: '1.0.663-dev', count: 1 });
    expect(body.samples[0].key).toMatch(/^zentrova-desktop:1700000000000:1:conv_save$/);
    // Accepted: nothing is pending any more.
    const spool = JSON.parse(readFileSync(spoolOf(app), 'utf8'));
    expect(spool).toEqual({ stats: [], samples: [] });
  });

  it('pushes an applied scope delta at once when asked to, once the back-fill is over', async () => {
    // The push thread runs the back-fills first; end the hung helper as its time limit would.
    process.kill(Number(readFileSync(helperPidFile, 'utf8')), 'SIGKILL');
    await expect.poll(() => app.stderr(), { timeout: 10_000 }).toContain('[timing-scope] backfill: timing-pg.py exit 137');
    const delta = { scope: 'chat.send', day: '2026-12-16', label: 'Envoi', wall_count: 1, sum_wall_ms: 3, buckets: [0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0] };
    expect(await answer(app, 'timing_scope_hist_apply', { deltas: [delta], flushNow: true })).toBe('200 null');
    await expect.poll(() => api.requests.filter((r) => r.path === '/telemetry/timing-scope-hist' && r.method === 'POST').length, { timeout: 10_000 }).toBe(1);
    const push = api.requests.find((r) => r.path === '/telemetry/timing-scope-hist' && r.method === 'POST')!;
    expect(Object.keys(push.json)).toEqual(['batch_id', 'host_id', 'deltas']);
    expect(push.json.host_id).toBe(readFileSync(join(app.home, '.kelvra', 'build_host_id'), 'utf8').trim());
    expect(push.json.deltas).toEqual([{ ...delta, app_version: '1.0.663-dev', sum_cpu_ms: 0, cpu_count: 0 }]);
    // Accepted: the spool no longer holds it.
    await expect.poll(() => readFileSync(join(app.home, '.kelvra', 'timing-scope-spool.zentrova-desktop.json'), 'utf8')).toBe('{"deltas":[]}');
    // The load asks the maker API, and says nothing of a cache.
    expect(await answer(app, 'timing_scope_hist_load', {})).toBe('200 []');
    expect(app.stderr()).not.toContain('backend injoignable');
  });
});
