// The window's capture in a bug report, end to end on a virtual X display: the real executable
// with its windowed host under openbox and the maker-API stand-in. Direct sending is switched on
// in the settings with the keyboard, a local program posts `/send` to the loopback API, the page
// opens "Signaler un bug", captures the web view through the command table and posts the report
// by itself; the stand-in's copy holds a PNG of the main window's size, taken by WebKitGTK. The
// report carries no capture facts, so the agent's self_screenshot brings the command's reply to
// the stand-in: its method, its byte count and the window id of the title the window shows.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binDir, startMakerApiAtBase, tourMarkerOf } from './harness';
import { haveTool, until as untilValue, xDisplay } from './xdisplay';
import { lastUserContent, textOf, toolCallChunks, writeMakerKey } from './agentPage';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

const missing = ['Xvfb', 'openbox', 'xdotool', 'xwininfo', 'curl'].filter((t) => !haveTool(t));

const KEY = 'zk-capture-x11';
const PATH = '/telemetry/ui-issues';

interface Descriptor {
  url: string;
  token_header: string;
  token: string;
  send_url?: string;
  send_token_header?: string;
  send_token?: string;
}

/** SipHash-1-3 under the all-zero key, as the published algorithm reads its message. */
function siphash13(message: Uint8Array): bigint {
  const M = (1n << 64n) - 1n;
  const rotl = (v: bigint, b: bigint) => ((v << b) | (v >> (64n - b))) & M;
  let v0 = 0x736f6d6570736575n;
  let v1 = 0x646f72616e646f6dn;
  let v2 = 0x6c7967656e657261n;
  let v3 = 0x7465646279746573n;
  const round = () => {
    v0 = (v0 + v1) & M; v1 = rotl(v1, 13n); v1 ^= v0; v0 = rotl(v0, 32n);
    v2 = (v2 + v3) & M; v3 = rotl(v3, 16n); v3 ^= v2;
    v0 = (v0 + v3) & M; v3 = rotl(v3, 21n); v3 ^= v0;
    v2 = (v2 + v1) & M; v1 = rotl(v1, 17n); v1 ^= v2; v2 = rotl(v2, 32n);
  };
  const padded = new Uint8Array(Math.floor(message.length / 8) * 8 + 8);
  padded.set(message);
  padded[padded.length - 1] = message.length & 0xff;
  const words = new DataView(padded.buffer);
  for (let at = 0; at < padded.length; at += 8) {
    const m = words.getBigUint64(at, true);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  v2 ^= 0xffn;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

/** The window's identifier from its title: its UTF-8 bytes and 0xFF hashed, top bit cleared. */
const windowIdOf = (title: string): bigint => siphash13(new Uint8Array([...Buffer.from(title, 'utf8'), 0xff])) & 0x7fffffffffffffffn;

/** Width and height from a PNG's header. */
function pngSize(png: Buffer): [number, number] {
  expect(png.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
  expect(png.subarray(12, 16).toString()).toBe('IHDR');
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

describe.skipIf(missing.length > 0)('the window capture of a bug report on an X display', () => {
  const work = mkdtempSync(join(tmpdir(), 'zv-capture-x11-'));
  const home = join(work, 'home');
  let api: MakerApiStandIn;
  let app: ChildProcess;
  let appErr = '';
  let mainWindow = '';
  const screen = xDisplay(() => appErr.slice(-4000));
  const { env, x, xTry } = screen;
  const until = <T>(what: string, probe: () => T | undefined | '' | false, ms = 30_000) => untilValue(what, probe, ms, () => appErr.slice(-4000));
  const descriptor = (): Descriptor | undefined => {
    const dir = join(home, '.kelvra');
    const name = existsSync(dir) ? readdirSync(dir).find((n) => n.startsWith('bug-reporter-api.') && n.endsWith('.json')) : undefined;
    if (!name) return undefined;
    try {
      return JSON.parse(readFileSync(join(dir, name), 'utf8')) as Descriptor;
    } catch {
      return undefined;
    }
  };
  const keys = (...chords: string[]) => {
    x('xdotool', ['windowactivate', '--sync', mainWindow]);
    x('xdotool', ['key', '--clearmodifiers', '--delay', '80', ...chords]);
  };

  beforeAll(async () => {
    await screen.start();
    api = await startMakerApiAtBase();

    mkdirSync(join(home, '.kelvra', 'welcome-state'), { recursive: true });
    writeFileSync(tourMarkerOf(home), '2026-01-01T00:00:00.000Z');
    writeMakerKey(home, KEY);
    app = spawn(join(binDir, 'zentrova-desktop'), [], {
      env: { ...env(), HOME: home, XDG_DATA_HOME: join(home, 'xdg-data') },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    app.stderr!.on('data', (d) => (appErr += d.toString()));
    mainWindow = await until('the main window', () => xTry('xdotool', ['search', '--onlyvisible', '--name', '^Zentrova Desktop']).split('\n')[0], 60_000);
    await until('the bug-reporter descriptor', descriptor, 30_000);
  }, 120_000);

  afterAll(async () => {
    if (app && app.exitCode === null) {
      const exited = new Promise((r) => app.once('exit', r));
      app.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
      if (app.exitCode === null) app.kill('SIGKILL');
    }
    screen.stop();
    await api?.close();
    rmSync(work, { recursive: true, force: true });
  });

  it('sends a report asked by a local program with the web view pictured at the window size', { timeout: 180_000 }, async () => {
    // The page has booted once its chat asked the stand-in for nothing yet: wait for its first calls.
    await until('the booted page', () => /\[boot\]/.test(appErr) || api.requests.length > 0, 60_000);
    // Réglages (Ctrl+,), its search (Ctrl+F) narrowed to the one section, then its check box: the
    // search field, the close button and the ten categories come before it.
    for (let tries = 0; tries < 3 && !descriptor()?.send_token; tries++) {
      keys('ctrl+comma');
      await new Promise((r) => setTimeout(r, 800));
      keys('ctrl+f');
      x('xdotool', ['type', '--delay', '40', 'programmes locaux']);
      await new Promise((r) => setTimeout(r, 400));
      keys(...Array<string>(12).fill('Tab'), 'space');
      await until('direct sending on', () => descriptor()?.send_token, 5_000).catch(() => undefined);
      keys('Escape', 'Escape');
    }
    const on = descriptor()!;
    expect(on.send_token, appErr.slice(-3000)).toMatch(/^[0-9a-f]{64}$/);

    const post = (url: string, header: string, token: string) =>
      execFileSync('curl', ['-s', '-w', '\n%{http_code}', '-X', 'POST', '-H', `${header}: ${token}`, '--data-binary', '{"comment":"Capture depuis un outil"}', `http://127.0.0.1:${new URL(url).port}${new URL(url).pathname}`], {
        encoding: 'utf8',
      });
    expect(post(on.send_url!, on.send_token_header!, on.send_token!)).toBe('{"ok":true,"status":"sending"}\n202');
    await until('the report at the stand-in', () => api.posted(PATH).length >= 1, 40_000);
    let body = api.posted(PATH)[0]!.json;
    // A direct send attaches the detailed logs; the dialog sends them only when its box is ticked.
    expect(body.extra.attachments).toMatchObject({ screenshot: true, other_image: false, logs: true });
    // The dialog waits at most 500 ms for two frames before it captures; a loaded machine's
    // software renderer may miss that, and the report then carries the page's own picture. That
    // report is sound but not the one under test, and direct sending allows one per five minutes:
    // open the dialog again and send it with its keys, up to twice.
    for (let tries = 0; tries < 2 && !body.extra?.ipc_counts?.ui_issue_capture_webview; tries++) {
      const count = api.posted(PATH).length;
      expect(post(on.url, on.token_header, on.token)).toBe('{"ok":true,"status":"opened"}\n202');
      await new Promise((r) => setTimeout(r, 4_000));
      keys('ctrl+Return');
      await until('the report sent again', () => api.posted(PATH).length > count, 40_000);
      body = api.posted(PATH)[count]!.json;
    }
    expect(body.comment).toBe('Capture depuis un outil');
    expect(body.image_kind).toBe('screenshot');
    expect(body.extra.attachments).toMatchObject({ screenshot: true, other_image: false });
    // The capture went through the command table, not the page's own picture of itself.
    expect(body.extra.ipc_counts.ui_issue_capture_webview).toMatchObject({ issued: 1, inFlight: 0 });

    // WebKitGTK's snapshot of the visible page: the size of the window's client area.
    const info = x('xwininfo', ['-id', mainWindow]);
    const width = Number(/Width: (\d+)/.exec(info)![1]);
    const height = Number(/Height: (\d+)/.exec(info)![1]);
    const png = Buffer.from(body.image_b64, 'base64');
    expect(pngSize(png)).toEqual([width, height]);
    expect(body.image_b64).toBe(png.toString('base64'));
  });

  it("answers the agent's self_screenshot with the web view, its size and the title's window id", { timeout: 120_000 }, async () => {
    // Published figures of the identifier, then the title the window manager shows.
    expect([windowIdOf('abc'), windowIdOf('')]).toEqual([8001173553881425181n, 3476900567878811119n]);
    const title = x('xdotool', ['getwindowname', mainWindow]);
    expect(title).toMatch(/^Zentrova Desktop — zvd_/);

    const before = api.chatRequests().length;
    api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_x11_shot', 'self_screenshot', { reason: 'voir la fenêtre' }) });
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Vu.'])) });
    keys('Escape', 'ctrl+l');
    x('xdotool', ['type', '--delay', '40', 'Montre-toi']);
    keys('Return');
    await until('the tool result at the stand-in', () => api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen').length >= 2, 60_000);
    const [, second] = api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    const content = lastUserContent(second!) as any[];
    const result = content.find((b) => b.type === 'tool_result');
    const text = textOf(result.content);
    const line = /\[self_screenshot\] Capture de l'application réussie · voie=(\S+) · window_id=(\d+) · bytes=(\d+)/.exec(text);
    expect(line, text).not.toBeNull();
    const [, via, windowId, bytes] = line!;
    expect(via).toBe('webkitgtk-snapshot');
    expect(BigInt(windowId!)).toBe(windowIdOf(title));

    // The picture goes to the model as it came: `bytes` of PNG at the window's size.
    const image = JSON.stringify(content).match(/"data":"([A-Za-z0-9+/=]{100,})"/);
    expect(image).not.toBeNull();
    const png = Buffer.from(image![1]!, 'base64');
    expect(png.length).toBe(Number(bytes));
    const info = x('xwininfo', ['-id', mainWindow]);
    expect(pngSize(png)).toEqual([Number(/Width: (\d+)/.exec(info)![1]), Number(/Height: (\d+)/.exec(info)![1])]);
  });
});
