// Installations and boots through real starts of the application: the pings a start sends, the
// checkpoints of the real page's boot, a killed run reported as a crash at the next start, and
// the mount watchdog's reports for a page that never mounts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startMakerApi, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { callCommand, launchBrowser, openMainWindow, startApp, waitFor as until, type RunningApp } from './harness';

/** JSON text with the keys of every object in byte order, as the back end writes its maps. */
const sortedText = (v: unknown): string =>
  Array.isArray(v)
    ? `[${v.map(sortedText).join(',')}]`
    : v && typeof v === 'object'
      ? `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${sortedText((v as Record<string, unknown>)[k])}`).join(',')}}`
      : JSON.stringify(v);

const stateOf = (app: RunningApp) => JSON.parse(readFileSync(join(app.dataDir, 'lifecycle_state.json'), 'utf8'));

describe('lifecycle of installations and boots', () => {
  let api: MakerApiStandIn;
  let home: string;

  beforeAll(async () => {
    api = await startMakerApi();
    home = mkdtempSync(join(tmpdir(), 'zv-lifecycle-'));
  });
  afterAll(async () => {
    await api.close();
    rmSync(home, { recursive: true, force: true });
  });

  const pings = () => api.posted('/telemetry/lifecycle').map((r) => ({ raw: r.body ?? '', body: r.json }));

  it('reports a first start, records the page boot, and reports a killed run at the next start', async () => {
    const env = { KELVRA_API_URL: api.url };
    const started: RunningApp[] = [];
    const start = async () => {
      const app = await startApp(env, { home });
      started.push(app);
      return app;
    };
    try {
      await bootsAndCrash(start);
    } finally {
      for (const app of started) await app.kill();
    }
  });

  async function bootsAndCrash(startApp: () => Promise<RunningApp>) {
    const first = await startApp();
    const [prestart, boot] = await until('two pings', () => (pings().length >= 2 ? pings() : undefined));
    const kinds = [prestart, boot].map((p) => p!.body.boot_kind).sort();
    expect(kinds).toEqual(['install', 'prestart']);
    const install = [prestart, boot].find((p) => p!.body.boot_kind === 'install')!;
    // Compact, keys in byte order, the platform as it is.
    expect(install.raw).toBe(sortedText(install.body));
    expect(install.body).toMatchObject({ os: 'linux', source: 'native_setup', shutdown_reason: null, previous_app_version: null, flavor: 'public' });
    expect(install.body.checkpoints).toEqual([{ delay_ms_since_boot: 0, event: 'native_setup', ts_unix_ms: expect.any(Number) }]);
    const summary = await (await callCommand(first, 'lifecycle_init', {})).json();
    expect(summary).toMatchObject({ boot_kind: 'install', boot_id: install.body.boot_id, install_id: install.body.install_id, crashed_boot: null });

    // The real page's boot registers its checkpoints without an error. "bundle_loaded" waits for
    // lifecycle_init's answer, so a quick mount may come before it.
    const browser = await launchBrowser();
    const page = await browser.newPage();
    await openMainWindow(page, first);
    const pageCheckpoints = ['app_mounted', 'bundle_loaded', 'modal_shown'];
    const events = await until('the page checkpoints', () => {
      const names = stateOf(first).current_boot.checkpoints.map((c: { event: string }) => c.event);
      return pageCheckpoints.every((name) => names.includes(name)) ? names : undefined;
    });
    expect(events[0]).toBe('native_setup');
    await browser.close();
    await first.kill();

    const second = await startApp();
    const crash = await until('the crash ping', () => pings().find((p) => p.body.boot_kind === 'crash_recovery'));
    expect(crash.body.shutdown_reason).toBe('crash');
    expect(crash.body.install_id).toBe(install.body.install_id);
    expect(crash.body.boot_id).not.toBe(install.body.boot_id);
    expect(crash.body.last_event_before_shutdown).toBe(events[events.length - 1]);
    expect(crash.body.checkpoints.map((c: { event: string }) => c.event)).toEqual(events);
    const recovered = await (await callCommand(second, 'lifecycle_init', {})).json();
    expect(recovered.crashed_boot.boot_id).toBe(install.body.boot_id);

    // A clean exit, then a start of the same version on the same day sends no boot ping.
    await callCommand(second, 'lifecycle_finalize_clean', {});
    await second.kill();
    expect(stateOf(second).current_boot).toBeNull();
    const before = pings().length;
    const third = await startApp();
    expect((await (await callCommand(third, 'lifecycle_init', {})).json()).boot_kind).toBe('skip');
    await until('the pre-start ping', () => (pings().length > before ? true : undefined));
    await new Promise((r) => setTimeout(r, 500));
    expect(pings().slice(before).map((p) => p.body.boot_kind)).toEqual(['prestart']);
  }

  it('reports a page that never mounts, then its late mount once', async () => {
    const app = await startApp({ KELVRA_API_URL: api.url });
    try {
      // No page is opened: after 10 s the watchdog reports it.
      const never = await until('the never-mounted report', () => api.posted('/telemetry/errors')[0], 25_000);
      expect(never.json).toMatchObject({ error_type: 'webview_never_mounted', error_class: 'WebViewTimeout', checkpoint: 'native_setup', os: 'linux' });
      expect(never.json.context).toEqual({ boot_id: expect.any(String), boot_kind: 'install', watchdog_delay_secs: 10 });
      // A headless window runs no native script, so the page-side dump is only logged.
      expect(app.stderr()).toContain('[lifecycle] watchdog js_errors_dump eval failed: ');

      const now = Date.now();
      for (let i = 0; i < 2; i++) await callCommand(app, 'lifecycle_register_checkpoint', { event: 'app_mounted', tsUnixMs: now });
      const late = await until('the late report', () => api.posted('/telemetry/errors')[1]);
      expect(late.json.error_type).toBe('webview_mounted_late');
      expect(Object.keys(late.json.context)).toEqual(['boot_id', 'boot_kind', 'mounted_delay_ms', 'watchdog_delay_secs']);
      expect(late.json.message).toContain(`Frontend reached app_mounted ${late.json.context.mounted_delay_ms} ms after native_setup`);
      await new Promise((r) => setTimeout(r, 500));
      expect(api.posted('/telemetry/errors')).toHaveLength(2);
    } finally {
      await app.stop();
    }
  });

  it('logs a refused or hung report and goes on', async () => {
    api.queue('/telemetry/lifecycle', { status: 404, body: '' });
    api.queue('/telemetry/lifecycle', { hang: true });
    const app = await startApp({ KELVRA_API_URL: api.url });
    try {
      await until('both outcomes', () => {
        const err = app.stderr();
        return err.includes(' → ' + api.url + '/telemetry/lifecycle 404 Not Found') && /\[lifecycle\] (prestart|boot_ping) failed: /.test(err) ? true : undefined;
      }, 15_000);
      expect((await callCommand(app, 'lifecycle_init', {})).status).toBe(200);
    } finally {
      await app.stop();
    }
  });
});
