// One instance per data folder: a second start on the same folder says so in one line and leaves
// without writing anything, while the first keeps serving; a start made while the first is ending
// waits for its lock instead; another data folder starts beside it.
import { afterAll, describe, expect, it } from 'vitest';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binDir, callCommand, startApp, type RunningApp } from './harness';
import { haveTool, until, xDisplay } from './xdisplay';

describe('one instance per data folder', () => {
  const apps: RunningApp[] = [];
  afterAll(async () => {
    for (const app of apps) await app.stop();
  });

  it('refuses a second start on the same folder and keeps the first untouched', async () => {
    const first = await startApp();
    apps.push(first);
    const endpointBefore = readFileSync(join(first.dataDir, 'shell-endpoint.json'), 'utf8');

    const env = { ...process.env, HOME: first.home, XDG_DATA_HOME: join(first.home, 'xdg-data') } as Record<string, string>;
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.APPDATA;
    const second = spawnSync(join(binDir, 'zentrova-desktop'), [], { env, encoding: 'utf8', timeout: 60_000 });
    expect(second.status).toBe(0);
    const lines = second.stderr.split('\n').filter((l) => l.trim() !== '');
    expect(lines).toEqual([`[app] an instance is already running on ${first.dataDir}; this one exits`]);

    expect(readFileSync(join(first.dataDir, 'shell-endpoint.json'), 'utf8')).toBe(endpointBefore);
    // The first still answers.
    const r = await callCommand(first, 'js_boot_probe', {});
    expect(r.status).toBe(200);
  });

  it('a start made during the first one\'s SIGTERM waits for its lock and is the one left running', { timeout: 120_000 }, async () => {
    const first = await startApp();
    const firstExited = new Promise((done) => first.proc.once('exit', done));
    // Held still with its SIGTERM pending, the first is an instance slow to end: it holds the
    // lock and answers nothing until it goes on.
    first.proc.kill('SIGSTOP');
    first.proc.kill('SIGTERM');
    // startApp fails if this start leaves, saying an instance is running.
    const starting = startApp({}, { home: first.home });
    await new Promise((r) => setTimeout(r, 1_500));
    first.proc.kill('SIGCONT');
    const second = await starting;
    apps.push(second);
    await firstExited;
    expect(second.proc.exitCode).toBeNull();
    expect(second.stderr()).not.toContain('an instance is already running');
    expect((await callCommand(second, 'js_boot_probe', {})).status).toBe(200);
  });

  it('starts beside it on another data folder', async () => {
    const other = await startApp();
    apps.push(other);
    expect(other.proc.exitCode).toBeNull();
    expect((await callCommand(other, 'js_boot_probe', {})).status).toBe(200);
  });
});

const xTools = ['Xvfb', 'openbox', 'xdotool', 'xev'];

describe.skipIf(xTools.some((t) => !haveTool(t)))('a second start under a display', () => {
  it('raises the main window of the first instance and exits', { timeout: 180_000 }, async () => {
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-raise-'));
    const procs: ChildProcess[] = [];
    let appErr = '';
    const screen = xDisplay(() => appErr.slice(-4000));
    try {
      await screen.start();
      const env = { ...screen.env(), HOME: home, XDG_DATA_HOME: join(home, 'xdg-data') } as Record<string, string>;
      delete env.WAYLAND_DISPLAY;
      delete env.APPDATA;
      const first = spawn(join(binDir, 'zentrova-desktop'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      procs.push(first);
      first.stderr!.on('data', (d) => (appErr += d.toString()));
      const main = await until('the main window', () => screen.xTry('xdotool', ['search', '--onlyvisible', '--name', '^Zentrova Desktop']).split('\n')[0], 90_000, () => appErr.slice(-4000));

      // Another application takes the focus.
      const xev = spawn('xev', ['-name', 'zv-xev-other', '-geometry', '400x300+40+40'], { env: screen.env(), stdio: 'ignore' });
      procs.push(xev);
      const other = await until('the other window', () => screen.xTry('xdotool', ['search', '--name', '^zv-xev-other$']).split('\n')[0], 30_000);
      screen.xTry('xdotool', ['windowactivate', '--sync', other]);
      await until('the other window in front', () => screen.xTry('xdotool', ['getactivewindow']) === other, 30_000);

      const second = spawnSync(join(binDir, 'zentrova-desktop'), [], { env, encoding: 'utf8', timeout: 60_000 });
      expect(second.status).toBe(0);
      expect(second.stderr).toContain('an instance is already running on ');
      await until('the first main window in front', () => screen.xTry('xdotool', ['getactivewindow']) === main, 60_000, () => appErr.slice(-4000));
      expect(first.exitCode).toBeNull();
    } finally {
      for (const p of procs.reverse()) {
        if (p.exitCode !== null || p.signalCode !== null) continue;
        const exited = new Promise((r) => p.once('exit', r));
        p.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 15_000))]);
        if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
      }
      screen.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
});

