// The calls a boot of the real page makes to the back end: none fails that the page could know
// would fail, and a command the back end does not have is asked once per page load.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { ipcCallsOf, launchBrowser, pageBooted, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { createUpdateStorage } from '../standins/update-storage/server.mjs';

describe('the back-end calls of a boot', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let failed: string[] = [];

  beforeAll(async () => {
    // As under `make run`: the release storage says no update is available.
    const releases = createUpdateStorage({ prefix: '/releases' });
    Object.assign(releases.state, { scenario: 'no-update', marker: '0.0.0' });
    api = await startMakerApiAtBase({ releases });
    app = await startApp();
    browser = await launchBrowser();
    page = await browser.newPage();
    // The boot's calls go out together: a batch answers 200 with each call's own outcome.
    page.on('response', async (r) => {
      for (const call of ipcCallsOf(r.request())) {
        const answer = await call.answer().catch(() => 'unreadable answer');
        if (!answer.startsWith('200 ')) failed.push(`${call.cmd} ${answer.replace(/^400 /, '')}`);
      }
    });
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  async function boot(): Promise<string[]> {
    failed = [];
    await page.goto(app.endpoint.windows.main);
    await pageBooted(page);
    // The boot's later steps run on idle time.
    await page.waitForTimeout(4_000);
    return [...failed].sort();
  }

  // What may still fail at boot, each for its reason; anything else is a fault.
  const EXPECTED: RegExp[] = [];

  it('makes no failing call but the ones named here, and asks a missing command once', async () => {
    const first = await boot();
    console.log('[boot-calls] failed calls of a boot:\n' + first.join('\n'));
    expect(first.filter((f) => !EXPECTED.some((e) => e.test(f)))).toEqual([]);
    const names = first.map((f) => f.split(' ')[0]);
    expect(names.length).toBe(new Set(names).size);
  });
});
