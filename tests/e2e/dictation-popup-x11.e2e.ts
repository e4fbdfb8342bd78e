// The dictation popup end to end on a virtual X display: the real executable with its windowed
// host under openbox, an `xev` window as the application the user works in, the file-fed
// microphone and the maker-API stand-in. The global shortcut pressed over `xev` opens the popup,
// which dictates and is sized by its corner; Ctrl+Enter with the paste action (no copy) returns
// to `xev`, pastes there with Ctrl+V, and gives the clipboard its earlier content back. A
// screenshot of the popup is taken (kept in $ZV_E2E_SHOTS when set).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binDir, identifier, spokenWav, startMakerApiAtBase, tourMarkerOf } from './harness';
import { haveTool, until as untilValue, xDisplay } from './xdisplay';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

const tools = ['Xvfb', 'openbox', 'xdotool', 'xclip', 'xev', 'espeak-ng', 'sox', 'python3'];
const missing = tools.filter((t) => !haveTool(t));

// The root window as a PNG, through Xlib's XGetImage (no image tool is needed on the machine).
const SCREENSHOT = String.raw`
import ctypes, struct, sys, zlib
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
d = x.XOpenDisplay(None)
left, top, w, h = (int(v) for v in sys.argv[2:6])
img = x.XGetImage(d, x.XDefaultRootWindow(d), left, top, w, h, 0xFFFFFFFF, 2)
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]
im = ctypes.cast(img, ctypes.POINTER(XImage)).contents
rows = bytearray()
for yy in range(h):
    rows.append(0)
    line = im.data[yy * im.bytes_per_line: yy * im.bytes_per_line + w * 4]
    for xx in range(w):
        b, g, r = line[xx * 4], line[xx * 4 + 1], line[xx * 4 + 2]
        rows += bytes((r, g, b))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
`;

describe.skipIf(missing.length > 0)('the dictation popup on an X display', () => {
  const work = mkdtempSync(join(tmpdir(), 'zv-popup-x11-'));
  const home = join(work, 'home');
  const procs: ChildProcess[] = [];
  let api: MakerApiStandIn;
  let app: ChildProcess;
  let appErr = '';
  let xevLog = '';
  const screen = xDisplay(() => appErr.slice(-4000));
  const { env, x, xTry } = screen;
  const until = <T>(what: string, probe: () => T | undefined | '' | false, ms = 30_000) => untilValue(what, probe, ms, () => appErr.slice(-4000));

  beforeAll(async () => {
    await screen.start();

    const wav = spokenWav(work, 'Bonjour, ceci est une dictée dans la fenêtre flottante.');
    api = await startMakerApiAtBase();

    mkdirSync(join(home, '.kelvra', 'welcome-state'), { recursive: true });
    writeFileSync(tourMarkerOf(home), '2026-01-01T00:00:00.000Z');
    writeFileSync(join(home, '.kelvra', 'desktop_api_key'), 'zv-test-key-popup\n');
    const data = join(home, 'xdg-data', identifier);
    mkdirSync(data, { recursive: true });
    const actions = { base: { copy: false, paste: true, enter: false }, shift: { copy: false, paste: false, enter: false } };
    writeFileSync(
      join(data, 'settings.json'),
      JSON.stringify({ 'zentrova.dictationWindowMode': 'true', 'zentrova.dictationWindowActions': JSON.stringify(actions) }),
    );

    // The application the user works in, and what its clipboard held before.
    const xev = spawn('xev', ['-name', 'zv-xev-target', '-geometry', '500x300+50+50'], { env: env(), stdio: ['ignore', 'pipe', 'ignore'] });
    procs.push(xev);
    xev.stdout!.on('data', (d) => (xevLog += d.toString()));
    const clip = spawn('sh', ['-c', 'printf "avant la dictée" | xclip -selection clipboard -loops 0'], { env: env(), stdio: 'ignore' });
    procs.push(clip);
    await until('the earlier clipboard', () => xTry('xclip', ['-o', '-selection', 'clipboard']) === 'avant la dictée');

    app = spawn(join(binDir, 'zentrova-desktop'), [], {
      env: { ...env(), HOME: home, XDG_DATA_HOME: join(home, 'xdg-data'), ZENTROVA_AUDIO_INPUT: `file:${wav}` },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    app.stderr!.on('data', (d) => (appErr += d.toString()));
    await until('the main window', () => xTry('xdotool', ['search', '--onlyvisible', '--name', '^Zentrova Desktop']), 60_000);
  }, 120_000);

  afterAll(async () => {
    if (app && app.exitCode === null) {
      const exited = new Promise((r) => app.once('exit', r));
      app.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
      if (app.exitCode === null) app.kill('SIGKILL');
    }
    for (const p of procs.reverse()) p.kill('SIGTERM');
    screen.stop();
    await api?.close();
    rmSync(work, { recursive: true, force: true });
  });

  it('dictates over xev, pastes the text there and gives the clipboard back', { timeout: 180_000 }, async () => {
    api.transcribe.reset();
    api.transcribe.script({ onEnd: [{ type: 'transcription.text.delta', text: 'bonjour ceci est ' }, { type: 'transcription.text.delta', text: 'une dictée' }] });
    api.setBatch({ text: 'Bonjour, ceci est une dictée' });
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bonjour, ceci est ', 'une dictée.'])) });
    const xevWindow = await until('the xev window', () => xTry('xdotool', ['search', '--name', '^zv-xev-target$']).split('\n')[0]);
    // The shortcut exists once the main page has registered it: tap, and tap again only when the
    // application took no press (a tap while the popup opens would stop the dictation it starts).
    // A press it takes is in its log at once, before the popup shows.
    const popupId = () => xTry('xdotool', ['search', '--onlyvisible', '--name', '^Dictée — Zentrova$']).split('\n')[0];
    const presses = () => appErr.split('[dictation-popup-timing] press_to_').length - 1;
    let popup = '';
    for (let tries = 0; !popup && tries < 10; tries++) {
      const before = presses();
      xTry('xdotool', ['windowactivate', '--sync', xevWindow]);
      xTry('xdotool', ['key', '--clearmodifiers', 'ctrl+bracketright']);
      const taken = await until('the press', () => presses() > before || popupId(), 10_000).catch(() => false);
      if (taken) popup = await until('the popup', popupId, 30_000);
    }
    expect(popup).not.toBe('');
    // A tap starts a dictation that keeps listening, once the microphone consent (asked in the
    // popup, its page storage being new) is given with Enter on its focused button.
    const opened = () => api.transcribe.sessions.length > 0;
    if (!(await until('the socket', opened, 10_000).catch(() => false))) {
      x('xdotool', ['windowactivate', '--sync', popup]);
      x('xdotool', ['key', '--clearmodifiers', 'Return']);
    }
    // The file-fed microphone speaks.
    await until('the audio at the stand-in', () => (api.transcribe.sessions.at(-1)?.appends ?? 0) >= 3, 30_000);
    const shotFile = join(work, 'popup.png');
    const [, geometry] = /Geometry: (\d+x\d+)/.exec(xTry('xdotool', ['getwindowgeometry', popup])) ?? [];
    const [, left, top] = /Position: (\d+),(\d+)/.exec(xTry('xdotool', ['getwindowgeometry', popup])) ?? [];
    const [w, h] = (geometry ?? '420x220').split('x');
    x('python3', ['-c', SCREENSHOT, shotFile, left ?? '0', top ?? '0', w!, h!]);
    expect(readFileSync(shotFile).subarray(1, 4).toString()).toBe('PNG');
    const keep = process.env.ZV_E2E_SHOTS;
    if (keep) writeFileSync(join(keep, 'dictation-popup.png'), readFileSync(shotFile));

    // The bottom-right corner sizes the borderless window, never below 320 x 160.
    const size = () => /Geometry: (\d+x\d+)/.exec(xTry('xdotool', ['getwindowgeometry', popup]))?.[1];
    const drag = async (fromX: number, fromY: number, toX: number, toY: number) => {
      const pause = () => new Promise((r) => setTimeout(r, 50));
      x('xdotool', ['mousemove', String(fromX), String(fromY)]);
      await pause();
      x('xdotool', ['mousedown', '1']);
      for (let i = 1; i <= 4; i++) {
        x('xdotool', ['mousemove', String(Math.round(fromX + ((toX - fromX) * i) / 4)), String(Math.round(fromY + ((toY - fromY) * i) / 4))]);
        await pause();
      }
      x('xdotool', ['mouseup', '1']);
    };
    const corner = (): [number, number] => [Number(left) + Number(w) - 4, Number(top) + Number(h) - 4];
    const [cx, cy] = corner();
    await drag(cx, cy, cx + 80, cy + 40);
    await until('the larger popup', () => size() === `${Number(w) + 80}x${Number(h) + 40}`, 10_000);
    await drag(cx + 80, cy + 40, cx - 400, cy - 400);
    await until('the smallest popup', () => size() === '320x160', 10_000);

    // A second tap stops it; the batch lane and the reconciliation follow.
    xTry('xdotool', ['key', '--clearmodifiers', 'ctrl+bracketright']);
    await until('the manifest', () => api.transcribe.sessions.at(-1)?.manifestOk != null, 20_000);
    await until('the batch lane', () => api.posted('/ai/transcribe/batch').length >= 1, 20_000);
    await until('the reconciliation', () => api.posted('/ai/proxy').length >= 1, 20_000);

    // Ctrl+Enter: the paste action, back in xev. The keys go to the popup only once the window
    // manager has given it the focus: one more try when nothing came.
    const held = new Set<string>();
    const pasted = () => (held.add(xTry('xclip', ['-o', '-selection', 'clipboard'])), /KeyPress event[\s\S]*?state 0x4[\s\S]*?\(keysym 0x76, v\)/.test(xevLog));
    xevLog = '';
    for (let tries = 0; tries < 2 && !pasted(); tries++) {
      if (!popupId()) break;
      xTry('xdotool', ['windowactivate', '--sync', popup]);
      xTry('xdotool', ['key', '--clearmodifiers', 'ctrl+Return']);
      await until('Ctrl+V in xev', pasted, 10_000).catch(() => {});
    }
    if (!pasted() && keep) xTry('python3', ['-c', SCREENSHOT, join(keep, 'dictation-popup-failed.png'), left ?? '0', top ?? '0', w!, h!]);
    expect(pasted(), xevLog.slice(-2000)).toBe(true);
    held.add(xTry('xclip', ['-o', '-selection', 'clipboard']));
    expect([...held]).toContain('Bonjour, ceci est une dictée.');
    await until('the popup hidden', () => !xTry('xdotool', ['search', '--onlyvisible', '--name', '^Dictée — Zentrova$']), 10_000);
    // The clipboard held the text for the paste; its earlier content comes back.
    await until('the clipboard back', () => xTry('xclip', ['-o', '-selection', 'clipboard']) === 'avant la dictée', 10_000);
    expect(existsSync(shotFile)).toBe(true);
  });
});
