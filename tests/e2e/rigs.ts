// The rigs the browser tests share: the maker-API stand-in, the application on a home of its own,
// Chromium, a booted page, an agent tab on a granted project folder, and a dictation stand-in.
// Each rig registers its own start and stop with vitest where it is called (a file or a
// describe block), so a test file names only what it tests and reads the parts as `rig.api`,
// `rig.app`, `rig.page`... once its tests run.
import { afterAll, afterEach, beforeAll, beforeEach, expect } from 'vitest';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchBrowser, openMainWindow, spokenWav, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import { KEY, openAgentTab, writeMakerKey, type AgentTab } from './agentPage';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

export interface AppOptions {
  env?: Record<string, string>;
  /** The home holds a maker key before the start, as a signed-in user's does (`true`: `KEY`). */
  signedIn?: boolean | string;
  /** A home that has not seen the guided tour yet. */
  freshInstall?: boolean;
  /** Runs on the new home before the start: files planted there. */
  beforeStart?: (home: string) => void;
  /** The application must exit with status 0 when the rig stops it. */
  exitsCleanly?: boolean;
  /** How long stopping the application and removing its home may take, when longer than a hook's bound (a store of many files). */
  stopTimeout?: number;
}

export interface BrowserOptions {
  /** Pages have answered the error-report question (the default), or not. */
  consentAnswered?: boolean;
  /** Chromium's fake microphone and camera, which the pages of `rig.newPage` may use. */
  fakeMicrophone?: boolean;
  /** Runs on every page the browser opens, before it loads: what all the windows share. */
  eachPage?: (page: Page) => unknown;
}

export interface PageOptions {
  viewport?: { width: number; height: number };
  /** How long the page's set-up may take, `beforeOpen` included, when longer than a hook's bound. */
  setupTimeout?: number;
  /** Runs on the new page before it loads the window (init scripts, request listeners). */
  beforeLoad?: (page: Page) => unknown;
  /** Runs once the application is up, before the page opens (files in its home, saved conversations). */
  beforeOpen?: (app: RunningApp) => unknown;
}

export interface AppRig {
  api: MakerApiStandIn;
  app: RunningApp;
  browser: Browser;
  /** A new page, in a context of its own: with the microphone granted under `fakeMicrophone`. */
  newPage(options?: { viewport?: PageOptions['viewport'] }): Promise<Page>;
}
export interface PageRig extends AppRig {
  page: Page;
}

function appStart({ env = {}, signedIn, freshInstall, beforeStart }: AppOptions): Promise<RunningApp> {
  return startApp(env, {
    freshInstall,
    beforeStart: (home) => {
      if (signedIn) writeMakerKey(home, signedIn === true ? KEY : signedIn);
      beforeStart?.(home);
    },
  });
}

async function browserStart({ fakeMicrophone, consentAnswered, eachPage }: BrowserOptions): Promise<Pick<AppRig, 'browser' | 'newPage'>> {
  const browser = await launchBrowser({ consentAnswered, fakeMedia: fakeMicrophone });
  // Pages opened on the browser itself (an agent tab's) get what every page shares too.
  if (eachPage) {
    const newPage = browser.newPage.bind(browser);
    browser.newPage = async (options) => {
      const page = await newPage(options);
      await eachPage(page);
      return page;
    };
  }
  return {
    browser,
    async newPage({ viewport } = {}) {
      if (!fakeMicrophone) return browser.newPage(viewport ? { viewport } : undefined);
      const context = await browser.newContext(viewport ? { viewport } : undefined);
      await context.grantPermissions(['microphone']);
      if (consentAnswered !== false)
        await context.addInitScript(() => {
          if (localStorage.getItem('telemetry_opt_in') === null) localStorage.setItem('telemetry_opt_in', 'false');
        });
      const page = await context.newPage();
      await eachPage?.(page);
      return page;
    },
  };
}

/** A new page of the rig, booted on the application's main window. */
export async function bootPage(rig: AppRig, { viewport, beforeLoad }: PageOptions = {}): Promise<Page> {
  const page = await rig.newPage({ viewport });
  await beforeLoad?.(page);
  await openMainWindow(page, rig.app);
  return page;
}

/** The stand-in, one application and Chromium for the tests where it is called. */
export function appRig(options: AppOptions & { browser?: BrowserOptions } = {}): AppRig {
  const rig = {} as AppRig;
  beforeAll(async () => {
    rig.api = await startMakerApiAtBase();
    rig.app = await appStart(options);
    Object.assign(rig, await browserStart(options.browser ?? {}));
  });
  afterAll(async () => {
    await rig.browser?.close();
    const status = await rig.app?.stop();
    await rig.api?.close();
    if (options.exitsCleanly) expect(status).toBe(0);
  }, options.stopTimeout);
  return rig;
}

/** The same, with one page booted on the main window. */
export function pageRig(options: AppOptions & PageOptions & { browser?: BrowserOptions } = {}): PageRig {
  const rig = appRig(options) as PageRig;
  beforeAll(async () => {
    await options.beforeOpen?.(rig.app);
    rig.page = await bootPage(rig, options);
  }, options.setupTimeout);
  return rig;
}

export interface AgentRig extends AppRig {
  tab: AgentTab;
  /** The project folder, under `projets/` of the home, open in the tab and granted. */
  project: string;
}

/**
 * An agent tab on a project folder `projets/<name>` of the home, granted as the consent card's
 * "Dossier" answer would; `files` are written into the folder and `prepare` runs on it before it
 * opens. A signed-in home's tab needs no key.
 */
export function agentRig(
  name: string,
  options: AppOptions & { files?: Record<string, string>; prepare?: (project: string, app: RunningApp) => void } = {},
): AgentRig {
  const rig = appRig(options) as AgentRig;
  beforeAll(async () => {
    rig.project = projectIn(rig.app, name, options.files);
    options.prepare?.(rig.project, rig.app);
    rig.tab = await openAgentTab(rig.app, rig.browser);
    rig.tab.keyEntered = !!options.signedIn;
    await rig.tab.openProject(rig.project);
  });
  return rig;
}

/** A folder `projets/<name>` of the application's home, with the given files. */
export function projectIn(app: RunningApp, name: string, files: Record<string, string> = {}): string {
  const project = join(app.home, 'projets', name);
  mkdirSync(project, { recursive: true });
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(project, path, '..'), { recursive: true });
    writeFileSync(join(project, path), text);
  }
  return project;
}

export interface FreshAppRig extends AppRig {
  page: Page;
  /** Starts an application on a fresh home and boots a page on it; both end after the test. */
  start(options?: AppOptions & PageOptions): Promise<Page>;
}

/**
 * One application per test, each on a fresh home (a new user's: signed out unless `signedIn`),
 * and a stand-in of its own, there from the test's start; Chromium is started once for the tests
 * where it is called.
 */
export function freshAppEachTest(defaults: AppOptions & { browser?: BrowserOptions } = {}): FreshAppRig {
  const rig = {} as FreshAppRig;
  rig.start = async (options = {}) => {
    const merged = { ...defaults, ...options, env: { ...defaults.env, ...options.env } };
    rig.app = await appStart(merged);
    await merged.beforeOpen?.(rig.app);
    rig.page = await bootPage(rig, merged);
    return rig.page;
  };
  beforeAll(async () => {
    Object.assign(rig, await browserStart(defaults.browser ?? {}));
  });
  beforeEach(async () => {
    rig.api = await startMakerApiAtBase();
  });
  afterEach(async () => {
    await rig.page?.close();
    await rig.app?.stop();
    await rig.api?.close();
    rig.page = rig.app = rig.api = undefined as never;
  });
  afterAll(async () => {
    await rig.browser?.close();
  });
  return rig;
}

/** A spoken French sentence, the WAV the file-fed microphone plays, made for the tests where it is called. */
export function spokenSentence(sentence: string): string {
  const dir = mkdtempSync(join(tmpdir(), 'zv-parole-'));
  beforeAll(() => void spokenWav(dir, sentence));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  return join(dir, 'parole-48k.wav');
}

/**
 * The system opener as a script that notes what it was asked to open, first on the PATH of an
 * application started with `env`; made for the tests where it is called.
 */
export function recordingOpener(): { dir: string; env: Record<string, string>; opened: () => string } {
  const dir = mkdtempSync(join(tmpdir(), 'zv-opener-'));
  const log = join(dir, 'opened.txt');
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(dir, 'xdg-open'), 0o755);
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  return { dir, env: { PATH: `${dir}:${process.env.PATH}` }, opened: () => (existsSync(log) ? readFileSync(log, 'utf8') : '') };
}

/** The environment of an application whose microphone plays `wav`. */
export const microphoneOf = (wav: string) => ({ ZENTROVA_AUDIO_INPUT: `file:${wav}` });

/**
 * Scripts one dictation at the stand-in: the realtime lane's deltas at the end of the audio, the
 * batch lane's text and the model's reconciliation in pieces; earlier sessions and requests are
 * forgotten.
 */
export function scriptDictation(api: MakerApiStandIn, { realtime, batch, reconciled }: { realtime: string[]; batch: string; reconciled: string[] }): void {
  api.transcribe.reset();
  api.requests.length = 0;
  api.transcribe.script({ onEnd: realtime.map((text) => ({ type: 'transcription.text.delta', text })) });
  api.setBatch({ text: batch });
  api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(reconciled)) });
}

/**
 * How many lifecycle reports pages have sent (the back end's own pings name their boot kind): a
 * page sends one as its deferred start runs, after its first frame.
 */
export const pageLifecycleReports = (api: MakerApiStandIn): number =>
  api.posted('/telemetry/lifecycle').filter((r) => r.json && !('boot_kind' in r.json)).length;

/**
 * Watches the page's main-thread tasks (the browser's own `longtask` entries); the answer gives
 * the longest since the previous call (or since the watch began) and says it in the test output
 * under `row`.
 */
export async function watchLongTasks(page: Page): Promise<(row: string) => Promise<number>> {
  await page.evaluate(() => {
    const w = window as unknown as { __zvLongest?: number };
    if (w.__zvLongest !== undefined) return void (w.__zvLongest = 0);
    w.__zvLongest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__zvLongest = Math.max(w.__zvLongest ?? 0, e.duration);
    }).observe({ type: 'longtask' });
  });
  return async (row) => {
    // Entries reach the observer a little after their task: the tasks that just ran count too.
    await page.waitForTimeout(500);
    const ms = await page.evaluate(() => {
      const w = window as unknown as { __zvLongest: number };
      const longest = w.__zvLongest;
      w.__zvLongest = 0;
      return longest;
    });
    console.info(`[long task] ${row}: ${Math.round(ms)} ms`);
    return ms;
  };
}
