// Error reports on the real page over the real back end: the boot buffer records a broken module
// and posts it only after consent; a thrown error of the running app reaches the maker API
// stand-in once the user accepted, filtered; the privacy switch stops it; and the back end's
// panic and native-crash records of an earlier run are reported at the next start.
import { describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { identifier } from './harness';
import { freshAppEachTest, type AppOptions } from './rigs';

const ERRORS = '/telemetry/errors';

describe('error reports', () => {
  const rig = freshAppEachTest({ browser: { consentAnswered: false } });

  // The native mount watchdog reports a slow mount on a loaded machine; its reports are the
  // lifecycle test's subject, not the page's.
  const WATCHDOG = new Set(['webview_never_mounted', 'webview_mounted_late']);
  const reports = () =>
    rig.api.posted(ERRORS).map((r) => r.json as Record<string, any>).filter((r) => !WATCHDOG.has(String(r?.error_type)));
  const since = (start: number) => () => reports().slice(start);

  // A page whose stored answer to the error-report question is `answer` (none: the question
  // shows), and a module of the page's origin that does not parse.
  const openPage = (answer: string | null, options: AppOptions = {}) =>
    rig.start({
      ...options,
      beforeLoad: async (p) => {
        if (answer !== null) await p.addInitScript((a) => localStorage.getItem('telemetry_opt_in') ?? localStorage.setItem('telemetry_opt_in', a), answer);
        await p.route((url) => url.pathname === '/planted/broken.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: 'let broken = ;\n' }));
      },
    });
  const plantBrokenModule = (p: Page, n: number) =>
    p.evaluate((i) => {
      const s = document.createElement('script');
      s.type = 'module';
      s.src = `/planted/broken.js?${i}`;
      document.head.append(s);
    }, n);
  // A report raised while another is in flight is lost (a slow interaction's, on a loaded
  // machine): raise it again every 3 s until one arrives. Repeats inside the window are
  // de-duplicated.
  const raiseUntilReported = (raise: () => Promise<unknown>, reported: () => number) => {
    let raisedAt = -Infinity;
    return expect
      .poll(async () => {
        if (reported() === 0 && Date.now() - raisedAt >= 3_000) {
          raisedAt = Date.now();
          await raise();
        }
        return reported();
      }, { timeout: 60_000, interval: 100 })
      .toBeGreaterThan(0);
  };
  const bootBuffer = (p: Page) => p.evaluate(() => (window as unknown as { __kelvra_js_errors: Array<Record<string, unknown>> }).__kelvra_js_errors);

  it('buffers a broken module in the boot record and sends nothing without consent', async () => {
    const start = reports().length;
    const page = await openPage('false');
    await plantBrokenModule(page, 1);
    await expect.poll(async () => (await bootBuffer(page)).length, { timeout: 10_000 }).toBeGreaterThan(0);
    const record = (await bootBuffer(page)).find((r) => r.error_class === 'SyntaxError')!;
    expect(record).toMatchObject({
      checkpoint: 'js_bootstrap',
      error_type: 'js_bootstrap_error',
      client_kind: 'desktop',
      flavor: 'public',
      online: true,
    });
    expect(String(record.message)).toMatch(/Unexpected token|Unexpected/);
    expect(typeof record.user_agent).toBe('string');
    expect(String(record.timestamp)).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Object.keys(record)).toEqual(expect.arrayContaining(['stacktrace', 'error_url', 'install_id']));
    await page.evaluate(() => setTimeout(() => { throw new Error('sans consentement'); }));
    await page.waitForTimeout(1500);
    expect(since(start)()).toEqual([]);
  });

  it('after consent sends the buffer once and the running app\'s errors filtered, until the switch goes off', { timeout: 240_000 }, async () => {
    const start = reports().length;
    const page = await openPage(null);
    const consent = page.locator('.consent-dialog[role="dialog"]');
    await consent.waitFor({ timeout: 15_000 });
    await consent.getByRole('button', { name: 'Activer' }).click();
    await expect.poll(() => consent.count()).toBe(0);

    const got = since(start);
    const planted = () => got().filter((r) => r.checkpoint === 'window_error').length;
    let module = 0;
    await raiseUntilReported(async () => {
      await plantBrokenModule(page, ++module);
      await plantBrokenModule(page, ++module); // the same error: de-duplicated and throttled
    }, planted);
    await expect.poll(() => got().filter((r) => r.checkpoint === 'js_bootstrap').length, { timeout: 10_000 }).toBe(1);
    await page.waitForTimeout(2500);
    expect(planted()).toBe(1);
    expect(got().filter((r) => r.checkpoint === 'js_bootstrap')).toHaveLength(1);
    expect(got().find((r) => r.checkpoint === 'js_bootstrap')).toMatchObject({ error_class: 'SyntaxError', error_type: 'js_bootstrap_error' });

    const thrownReports = () => got().filter((r) => r.checkpoint === 'window_error' && String(r.message).includes('échec e2e'));
    await raiseUntilReported(
      () =>
        page.evaluate(() =>
          setTimeout(() => {
            throw new Error(
              'échec e2e Authorization: Bearer abcdefghijklmnopqrst /home/anna/projet dapi0123456789abcdef0123456789abcdef ' +
                'http://127.0.0.1:1455/auth/callback?code=c0de-e2e-secret&state=st4te-e2e',
            );
          }),
        ),
      () => thrownReports().length,
    );
    await page.waitForTimeout(1500);
    expect(thrownReports()).toHaveLength(1);
    const thrown = thrownReports()[0]!;
    expect(thrown).toMatchObject({
      checkpoint: 'window_error',
      error_class: 'Error',
      client_kind: 'desktop',
      client_version: 'zvd_1.0.663',
      os: 'linux',
      os_version: '',
      install_id: await page.evaluate(() => localStorage.getItem('telemetry_install_id')),
    });
    expect(thrown.message).toContain('Bearer [redacted:secret]');
    expect(thrown.message).toContain('~/projet');
    // The boot buffer's copy, if its throttle let it go, passed the same filter.
    expect(JSON.stringify(got())).not.toContain('abcdefghijklmnopqrst');
    expect(JSON.stringify(got())).not.toContain('/home/anna');
    for (const secret of ['0123456789abcdef0123456789abcdef', 'c0de-e2e-secret', 'st4te-e2e']) expect(JSON.stringify(got())).not.toContain(secret);
    expect(thrown.message).toContain('/auth/callback?code=[redacted:secret]&state=[redacted:secret]');

    // The privacy switch turned off: nothing more leaves.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'privacy' } })));
    const toggle = page.getByLabel("Envoyer les rapports d'erreur automatiquement");
    await expect.poll(() => toggle.isChecked()).toBe(true);
    await toggle.uncheck();
    expect(await page.evaluate(() => localStorage.getItem('telemetry_opt_in'))).toBe('false');
    const count = got().length;
    await page.evaluate(() =>
      setTimeout(() => {
        throw new Error('après refus');
      }),
    );
    await page.evaluate(() => console.error('[e2e] après refus'));
    await page.waitForTimeout(3000);
    expect(got().slice(count)).toEqual([]);
  });

  it('reports the panic and native-crash records of an earlier run at the next start', async () => {
    const start = reports().length;
    await openPage('true', {
      beforeStart: (home) => {
        const data = join(home, 'xdg-data', identifier);
        mkdirSync(join(data, 'pending_panics'), { recursive: true });
        mkdirSync(join(data, 'pending_native_crashes'), { recursive: true });
        writeFileSync(join(data, 'pending_panics', 'panic_1_0.json'), JSON.stringify({ message: 'index hors limites', location: 'a.cpp:1:2', backtrace: null, rust_version: '', arch: 'x86_64', os: 'linux', timestamp_ms: 1 }));
        writeFileSync(join(data, 'pending_native_crashes', 'a.json'), JSON.stringify({ signal: 'SIGSEGV' }));
      },
    });
    const got = since(start);
    await expect.poll(() => got().map((r) => r.checkpoint).filter((c) => c === 'rust_panic' || c === 'native_crash'), { timeout: 15_000 }).toEqual(['rust_panic', 'native_crash']);
    expect(got().find((r) => r.checkpoint === 'rust_panic')).toMatchObject({ message: 'index hors limites', error_type: 'rust_panic', rust_version: '' });
    expect(got().find((r) => r.checkpoint === 'native_crash')).toMatchObject({ error_class: 'SIGSEGV', message: '{"signal":"SIGSEGV"}' });
    expect(existsSync(join(rig.app.dataDir, 'pending_panics', 'panic_1_0.json'))).toBe(false);
    expect(existsSync(join(rig.app.dataDir, 'pending_native_crashes', 'a.json'))).toBe(false);
  });
});
