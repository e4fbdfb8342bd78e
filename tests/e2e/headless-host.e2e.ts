// The headless host against raw HTTP clients: it checks before it reads a body, caps bodies,
// refuses repeated or hostile headers, decodes a command name once, keeps connections for many
// calls, and slow clients do not stop the page's calls. A data folder that cannot be written
// ends the start with the application's error.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binDir, callCommand, identifier, startApp, type RunningApp } from './harness';

/** Sends `head` (and nothing more) on a fresh socket; resolves with all the server sent until it closed. */
function rawExchange(port: number, head: string, ms = 10_000): Promise<{ text: string; closed: boolean }> {
  return new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    let text = '';
    const timer = setTimeout(() => {
      socket.destroy();
      done({ text, closed: false });
    }, ms);
    socket.on('data', (d) => (text += d.toString('latin1')));
    socket.on('close', () => {
      clearTimeout(timer);
      done({ text, closed: true });
    });
    socket.on('error', () => {});
    socket.write(head, 'latin1');
  });
}

const status = (text: string) => Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0);

describe('the headless host against raw HTTP clients', () => {
  let app: RunningApp;
  let host = '';

  beforeAll(async () => {
    app = await startApp();
    host = `127.0.0.1:${app.endpoint.port}`;
  });
  afterAll(async () => {
    expect(await app?.stop()).toBe(0);
  });

  it('refuses a call without the key before reading its huge body', async () => {
    const r = await rawExchange(
      app.endpoint.port,
      `POST /ipc/js_boot_probe HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n{`,
    );
    expect(status(r.text)).toBe(403);
    expect(r.closed).toBe(true);
    await expect.poll(() => app.stderr()).toContain('invoke key mismatch: request to /ipc/js_boot_probe dropped');
  });

  it('answers 413 to a keyed JSON body past its cap without reading it', async () => {
    const r = await rawExchange(
      app.endpoint.port,
      `POST /ipc/js_boot_probe HTTP/1.1\r\nHost: ${host}\r\nX-Zv-Key: ${app.endpoint.key}\r\nContent-Type: application/json\r\nContent-Length: 536870912\r\n\r\n{`,
    );
    expect(status(r.text)).toBe(413);
    expect(r.closed).toBe(true);
  });

  it('refuses repeated Host, Origin or key headers and logs hostile values escaped', async () => {
    const twice = [
      `Host: ${host}\r\nHost: ${host}`,
      `Host: ${host}\r\nOrigin: http://${host}\r\nOrigin: http://${host}`,
      `Host: ${host}\r\nX-Zv-Key: ${app.endpoint.key}\r\nX-Zv-Key: ${app.endpoint.key}`,
    ];
    for (const headers of twice) {
      const r = await rawExchange(app.endpoint.port, `POST /ipc/js_boot_probe HTTP/1.1\r\n${headers}\r\nContent-Length: 2\r\n\r\n{}`);
      expect(status(r.text), headers).toBe(403);
    }
    const hostile = await rawExchange(app.endpoint.port, `GET /index.html HTTP/1.1\r\nHost: evil\x1b[31m\x01\r\n\r\n`);
    expect(status(hostile.text)).toBe(403);
    await expect.poll(() => app.stderr()).toContain('foreign Host `evil\\x1b[31m\\x01`');
    expect(app.stderr()).not.toContain('\x1b[31m');
  });

  it('decodes the command name once', async () => {
    const r = await callCommand(app, 'js%5fboot%5fprobe', {});
    expect(r.status).toBe(400);
    expect(await r.json()).toBe('Command js%5fboot%5fprobe not found');
    const plain = await callCommand(app, 'js_boot_probe', {});
    expect(await plain.json()).toBe(0);
  });

  it('keeps one connection for many calls in a row', async () => {
    const socket = connect(app.endpoint.port, '127.0.0.1');
    await new Promise((r) => socket.once('connect', r));
    let text = '';
    socket.on('data', (d) => (text += d.toString('latin1')));
    const calls = 12;
    for (let i = 1; i <= calls; i++) {
      socket.write(
        `POST /ipc/js_boot_probe HTTP/1.1\r\nHost: ${host}\r\nX-Zv-Key: ${app.endpoint.key}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}`,
      );
      await expect.poll(() => text.split('HTTP/1.1 200').length - 1, { timeout: 10_000 }).toBe(i);
    }
    expect(socket.destroyed).toBe(false);
    expect(text).not.toMatch(/Connection: close/i);
    socket.destroy();
  });

  it('goes on answering keyed calls while 70 slow clients hold connections', async () => {
    const slow: Socket[] = [];
    for (let i = 0; i < 70; i++) {
      const s = connect(app.endpoint.port, '127.0.0.1');
      s.on('error', () => {});
      s.write(`POST /ipc/js_boot_probe HTTP/1.1\r\nHost: ${host}\r\n`);
      slow.push(s);
    }
    const drip = setInterval(() => slow.forEach((s) => s.write('X-Drip: 1\r\n')), 1000);
    try {
      await new Promise((r) => setTimeout(r, 500));
      // The probe is a counter the earlier calls moved: each answer is one more than the last.
      let last = -1;
      for (let i = 0; i < 5; i++) {
        const r = await callCommand(app, 'js_boot_probe', {});
        expect(r.status).toBe(200);
        const n = await r.json();
        if (last >= 0) expect(n).toBe(last + 1);
        last = n;
      }
    } finally {
      clearInterval(drip);
      slow.forEach((s) => s.destroy());
    }
  });
});

describe('start-up on a data folder that cannot be written', () => {
  it('ends with the application error and exit code 101', () => {
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-start-'));
    try {
      // A file where the data folders should be: nothing can be created under it.
      writeFileSync(join(home, 'xdg-data'), 'not a folder');
      const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home, XDG_DATA_HOME: join(home, 'xdg-data') };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      delete env.APPDATA;
      const run = spawnSync(join(binDir, 'zentrova-desktop'), [], { env, encoding: 'utf8', timeout: 30_000 });
      expect(run.status, run.stderr).toBe(101);
      expect(run.stderr).toContain('error while building the application: ');
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  it('ends the same way without its host module, and withdraws the address it had written', () => {
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-nomodule-'));
    try {
      // The program alone in a folder: the headless host's module is not beside it.
      const exe = join(home, 'bin', 'zentrova-desktop');
      mkdirSync(join(home, 'bin'));
      try {
        linkSync(join(binDir, 'zentrova-desktop'), exe);
      } catch {
        copyFileSync(join(binDir, 'zentrova-desktop'), exe);
      }
      const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home, XDG_DATA_HOME: join(home, 'xdg-data') };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      delete env.APPDATA;
      const run = spawnSync(exe, [], { env, encoding: 'utf8', timeout: 30_000 });
      expect(run.status, run.stderr).toBe(101);
      expect(run.stderr).toContain('error while building the application: the headless host module could not be opened');
      expect(run.stderr).toContain('libzv-headless.so');
      expect(existsSync(join(home, 'xdg-data', identifier, 'shell-endpoint.json'))).toBe(false);
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  it('ends the same way when the data folder is full', (ctx) => {
    // A small tmpfs of its own, in a mount namespace, filled to the last byte before the start.
    if (spawnSync('unshare', ['--mount', '--map-root-user', 'true']).status !== 0) ctx.skip();
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-full-'));
    try {
      const xdg = join(home, 'xdg-data');
      const script = [
        'set -e',
        `mkdir -p "${xdg}"`,
        `mount -t tmpfs -o size=256k tmpfs "${xdg}"`,
        `mkdir -p "${xdg}/${identifier}"`,
        `head -c 1048576 /dev/zero > "${xdg}/fill" 2>/dev/null || true`,
        `exec "${join(binDir, 'zentrova-desktop')}"`,
      ].join('\n');
      const env: Record<string, string> = { ...(process.env as Record<string, string>), HOME: home, XDG_DATA_HOME: xdg };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      delete env.APPDATA;
      const run = spawnSync('unshare', ['--mount', '--map-root-user', 'sh', '-c', script], { env, encoding: 'utf8', timeout: 30_000 });
      expect(run.status, run.stderr).toBe(101);
      expect(run.stderr).toContain('error while building the application: ');
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });
});
