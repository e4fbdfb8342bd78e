import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, type RunningApp } from './harness';

describe('headless shell serving the real page', () => {
  let app: RunningApp;
  let browser: Browser;

  beforeAll(async () => {
    app = await startApp();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    expect(await app?.stop()).toBe(0);
  });

  it('boots the page, which reaches runtime_app_identity through the shell', async () => {
    const page = await browser.newPage();
    const response = await page.goto(app.endpoint.windows.main);
    const csp = response!.headers()['content-security-policy'];
    expect(csp).toMatch(/^default-src 'self'; script-src 'self' blob:/);
    expect(csp).toMatch(/style-src 'self' 'unsafe-inline' 'nonce-\d+'/);
    expect(csp).toContain("frame-ancestors 'none'");
    await expect.poll(() => page.locator('#app-version').textContent(), { timeout: 15_000 }).toBe('zvd_1.0.663');
  });

  it('gives each load of a page a fresh style nonce, the same in header and page', async () => {
    const page = await browser.newPage();
    const nonces: string[] = [];
    for (let i = 0; i < 2; i++) {
      const response = await page.goto(`${app.endpoint.address}index.html`);
      const header = response!.headers()['content-security-policy'];
      const nonce = /'nonce-(\d+)'/.exec(header)![1];
      expect(await response!.text()).toContain(`nonce="${nonce}"`);
      nonces.push(nonce);
    }
    expect(nonces[0]).not.toBe(nonces[1]);
    const sheet = await page.request.get(`${app.endpoint.address}release-identity.frontend.json`);
    expect(sheet.headers()['content-security-policy']).toBeUndefined();
  });

  it('answers unknown commands with the exact text and drops calls with a wrong key', async () => {
    const base = app.endpoint.address;
    const call = (name: string, key: string) =>
      fetch(`${base}ipc/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'X-Zv-Key': key, 'Content-Type': 'application/json' },
        body: '{}',
      });
    const unknown = await call('DB_TEST ', app.endpoint.key);
    expect(unknown.status).toBe(400);
    expect(await unknown.json()).toBe('Command DB_TEST  not found');
    const identity = await call('runtime_app_identity', app.endpoint.key);
    expect(await identity.json()).toEqual({ version: 'zvd_1.0.663', git_sha: '9ba77777f', flavor: 'public', pid: app.proc.pid });
    const dropped = await call('runtime_app_identity', 'x'.repeat(64));
    expect(dropped.status).toBe(403);
    expect(await dropped.text()).toBe('');
    await expect.poll(() => app.stderr()).toContain('invoke key mismatch');
  });

  it('refuses a foreign Origin', async () => {
    const res = await fetch(`${app.endpoint.address}ipc/runtime_app_identity`, {
      method: 'POST',
      headers: { 'X-Zv-Key': app.endpoint.key, Origin: 'http://evil.example' },
      body: '{}',
    });
    expect(res.status).toBe(403);
    await expect.poll(() => app.stderr()).toContain('foreign Origin');
  });
});

describe('store service and the exit sequence', () => {
  it('keeps settings in a store file and records the exit in order when main closes', async () => {
    const app = await startApp();
    const call = (name: string, args: unknown, label = 'main') =>
      fetch(`${app.endpoint.address}ipc/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'X-Zv-Key': app.endpoint.key, 'X-Zv-Window': label, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
    expect((await call('plugin:store|load', { path: 'settings.json', options: { autoSave: true, defaults: { a: 1 } } })).status).toBe(200);
    expect((await call('plugin:store|set', { path: 'settings.json', key: 'zvd_theme', value: 'dark' })).status).toBe(200);
    expect(await (await call('plugin:store|get', { path: 'settings.json', key: 'zvd_theme' })).json()).toBe('dark');
    expect(JSON.parse(readFileSync(join(app.dataDir, 'settings.json'), 'utf8'))).toEqual({ a: 1, zvd_theme: 'dark' });
    const refused = await call('plugin:store|get', { path: 'settings.json', key: 'a' }, 'other');
    expect(await refused.json()).toBe('Command plugin:store|get not allowed by ACL');
    const traversal = await call('plugin:fs|read_text_file', { path: `${app.home}/../../etc/passwd` });
    expect(await traversal.json()).toMatch(/^forbidden path: /);

    const exited = new Promise<number | null>((done) => app.proc.once('exit', (c) => done(c)));
    await call('plugin:window|close', { label: 'main' }).catch(() => undefined);
    expect(await exited).toBe(0);
    const journal = readFileSync(join(app.home, '.kelvra', 'park-events.jsonl'), 'utf8');
    await app.stop();
    const events = journal
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l))
      // The input monitor's records interleave with the exit's; they are checked apart.
      .filter((e) => e.event !== 'native_log' && !String(e.event).startsWith('input_'));
    expect(events.map((e) => e.event)).toEqual([
      'boot_offer_generation',
      'freeze_remedy_armed',
      'close_requested',
      'app_terminate_requested',
      'app_terminate_approved',
      'app_terminate_approved',
      'app_process_exit',
    ]);
    events.splice(0, 2);
    expect(events[0].detail).toEqual({ chars: null, event_present: false, event_type: null, has_cmd: null, has_shift: null, label: 'main', verdict: 'not_cmd_w' });
    expect(events[1].detail).toEqual({ exit_code: null });
    expect(events[3].detail).toEqual({ lifecycle_clean: true, source: 'run_event_exit' });
  });
});
