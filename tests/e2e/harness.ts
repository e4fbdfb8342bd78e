// Starts the real executable headless with its own HOME, and Debian's Chromium to drive its page.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { startChromium } from './chromium';
import { startMakerApi, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

export const repoRoot = resolve(import.meta.dirname, '../..');
export const binDir = process.env.ZV_BIN_DIR ?? join(repoRoot, 'build', 'bin');
export const identifier = 'com.kelvra.zentrova-desktop';

/** The maker API origin compiled into the page of the build under test (its CMake cache says). */
export function makerApiBase(): string {
  try {
    const cache = readFileSync(join(binDir, '..', 'CMakeCache.txt'), 'utf8');
    const line = /^ZENTROVA_API_BASE:STRING=(.+)$/m.exec(cache);
    if (line) return line[1]!.trim();
  } catch {
    /* a build folder without its cache uses the default */
  }
  return 'http://127.0.0.1:8001';
}

/** The maker API stand-in, listening where the page under test sends its requests. */
export function startMakerApiAtBase(options: { releases?: unknown } = {}): Promise<MakerApiStandIn> {
  const base = new URL(makerApiBase());
  return startMakerApi({ host: base.hostname, port: Number(base.port || 80), ...options });
}

export interface Endpoint {
  address: string;
  port: number;
  key: string;
  pid: number;
  windows: Record<string, string>;
}

export interface RunningApp {
  home: string;
  dataDir: string;
  endpoint: Endpoint;
  proc: ChildProcess;
  stderr: () => string;
  stop: () => Promise<number | null>;
  /** Ends the process with SIGKILL, as a crash would, and keeps its home for the next start. */
  kill: () => Promise<void>;
}

export async function waitFor<T>(what: string, probe: () => T | undefined, ms = 20_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A French sentence spoken by espeak-ng in `dir`, as the 48 kHz stereo WAV the file-fed microphone plays. */
export function spokenWav(dir: string, sentence: string): string {
  const raw = join(dir, 'parole.wav');
  const wav = join(dir, 'parole-48k.wav');
  execFileSync('espeak-ng', ['-v', 'fr', '-w', raw, sentence]);
  execFileSync('sox', [raw, '-r', '48000', '-c', '2', '-b', '16', wav]);
  return wav;
}

/** The guided tour's completion marker in a home's dot-folder. */
export const tourMarkerOf = (home: string) => join(home, '.kelvra', 'welcome-state', 'tour-done');

/**
 * The real executable on a temporary home. The home has already seen the guided tour, so it does
 * not start over what a test drives, unless `freshInstall` is true.
 */
export async function startApp(
  env: Record<string, string> = {},
  {
    freshInstall = false,
    home: givenHome,
    exe = join(binDir, 'zentrova-desktop'),
    beforeStart,
  }: { freshInstall?: boolean; home?: string; exe?: string; beforeStart?: (home: string) => void } = {},
): Promise<RunningApp> {
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'zv-e2e-'));
  if (!freshInstall && !givenHome) {
    mkdirSync(join(home, '.kelvra', 'welcome-state'), { recursive: true });
    writeFileSync(tourMarkerOf(home), '2026-01-01T00:00:00.000Z');
  }
  const xdg = join(home, 'xdg-data');
  const dataDir = join(xdg, identifier);
  const childEnv: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home, XDG_DATA_HOME: xdg, ...env };
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;
  delete childEnv.APPDATA;
  // The local speech-to-text helper is only the one a test names.
  if (!('ZENTROVA_STT_LOCAL_BIN' in env)) delete childEnv.ZENTROVA_STT_LOCAL_BIN;
  beforeStart?.(home);
  const proc = spawn(exe, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr!.on('data', (d) => (err += d.toString()));
  proc.stdout!.on('data', () => {});
  const endpointFile = join(dataDir, 'shell-endpoint.json');
  const endpoint = await waitFor('shell-endpoint.json', () => {
    if (proc.exitCode !== null) throw new Error(`app exited early (${proc.exitCode}): ${err}`);
    if (!existsSync(endpointFile)) return undefined;
    try {
      const parsed = JSON.parse(readFileSync(endpointFile, 'utf8')) as Endpoint;
      return parsed.pid === proc.pid && parsed.windows?.main ? parsed : undefined;
    } catch {
      return undefined;
    }
  });
  return {
    home,
    dataDir,
    endpoint,
    proc,
    stderr: () => err,
    stop: () =>
      new Promise((done) => {
        if (proc.exitCode !== null) {
          rmSync(home, { recursive: true, force: true });
          return done(proc.exitCode);
        }
        proc.once('exit', (code) => {
          rmSync(home, { recursive: true, force: true });
          done(code);
        });
        proc.kill('SIGTERM');
      }),
    kill: () =>
      new Promise((done) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return done();
        proc.once('exit', () => done());
        proc.kill('SIGKILL');
      }),
  };
}

/** Calls a back-end command over the headless host's IPC, with the app's invoke key. */
/** One page call as the back end got it: alone, or one entry of a batch (`/ipc/__batch`). */
export interface IpcCall {
  cmd: string;
  args: Record<string, unknown>;
  /** The call's own answer: "200 <json>" or "400 <error json>", as if it had gone alone. */
  answer: () => Promise<string>;
}

/** The page calls a request carries: none for a request that is not a page call. */
export function ipcCallsOf(r: import('playwright-core').Request): IpcCall[] {
  const m = /\/ipc\/([^?]+)/.exec(r.url());
  if (!m || r.method() !== 'POST') return [];
  const name = decodeURIComponent(m[1]!);
  const parse = (text: string | null): unknown => {
    try {
      return JSON.parse(text ?? '{}');
    } catch {
      return {};
    }
  };
  if (name !== '__batch') {
    const answer = async () => {
      const res = await r.response();
      return `${res?.status()} ${await res?.text()}`;
    };
    return [{ cmd: name, args: parse(r.postData()) as Record<string, unknown>, answer }];
  }
  const entries = parse(r.postData());
  if (!Array.isArray(entries)) return [];
  return entries.map((e: { cmd: string; args?: Record<string, unknown> }, i: number) => ({
    cmd: e.cmd,
    args: e.args ?? {},
    answer: async () => {
      const res = await r.response();
      const outcome = ((await res?.json()) as Array<{ ok: boolean; value?: unknown; error?: unknown }>)[i];
      return outcome?.ok ? `200 ${JSON.stringify(outcome.value)}` : `400 ${JSON.stringify(outcome?.error)}`;
    },
  }));
}

export function callCommand(app: RunningApp, name: string, args: unknown, label = 'main'): Promise<Response> {
  return fetch(`${app.endpoint.address}ipc/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'X-Zv-Key': app.endpoint.key, 'X-Zv-Window': label, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
}

/**
 * Debian's Chromium, headless (with a fake microphone and camera under `fakeMedia`). Its pages have answered the error-report question ("false" in page
 * storage) unless `consentAnswered` is false, so the question does not cover what a test drives.
 */
export async function launchBrowser({ consentAnswered = true, fakeMedia = false }: { consentAnswered?: boolean; fakeMedia?: boolean } = {}): Promise<Browser> {
  const browser = await startChromium({ fakeMedia });
  if (!consentAnswered) return browser;
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    await page.addInitScript(() => {
      if (localStorage.getItem('telemetry_opt_in') === null) localStorage.setItem('telemetry_opt_in', 'false');
    });
    return page;
  };
  return browser;
}

/** Waits until the page has booted: its chat field shows. */
// The composer comes first; the rail, the transcript and the status line mount a frame or two later.
export const pageBooted = async (page: Page): Promise<void> => {
  await page.locator('[aria-label="Zone de saisie chat"] textarea').waitFor({ timeout: 60_000 });
  await page.locator('aside[aria-label="Navigation"]').first().waitFor({ timeout: 60_000 });
};

/** Loads the application's main window in `page` and waits until it has booted. */
export async function openMainWindow(page: Page, app: RunningApp): Promise<void> {
  await page.goto(app.endpoint.windows.main);
  await pageBooted(page);
}

/** Opens the settings dialog of `page` on `category`, as the page's own links do. */
export const openSettings = (page: Page, category: string): Promise<void> =>
  page.evaluate((c) => void window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: c } })), category);
