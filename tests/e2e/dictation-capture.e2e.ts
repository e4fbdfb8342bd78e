// Dictation's microphone in the real executable, fed from a spoken WAV through the file-fed
// device: warm, start and stop over the IPC give 16 kHz chunks that match the file, then the
// tail in order; the settings' microphone test meters the file and gives its verdict, and its
// failure line without a device; a headless start maps no audio library.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand, launchBrowser, startApp, spokenWav, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

const fixtures = mkdtempSync(join(tmpdir(), 'zv-dictation-'));
const wav = join(fixtures, 'parole-48k.wav');

/** The WAV's 16-bit stereo frames mixed to mono as the data path does, in 32-bit floats. */
function monoOf(path: string): Float32Array {
  const bytes = readFileSync(path);
  let pos = 12;
  while (pos + 8 <= bytes.length) {
    const id = bytes.toString('ascii', pos, pos + 4);
    const size = bytes.readUInt32LE(pos + 4);
    if (id === 'data') {
      const frames = Math.floor(size / 4);
      const mono = new Float32Array(frames);
      for (let f = 0; f < frames; f++) {
        const l = Math.fround(bytes.readInt16LE(pos + 8 + f * 4) * Math.fround(1 / 32768));
        const r = Math.fround(bytes.readInt16LE(pos + 10 + f * 4) * Math.fround(1 / 32768));
        mono[f] = Math.fround(Math.fround(l + r) / 2);
      }
      return mono;
    }
    pos += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

const toPcm = (x: number) => Math.trunc(x < 0 ? Math.fround(x * 32768) : Math.fround(x * 32767));

interface EventStream {
  events: Array<{ event: string; payload: unknown }>;
  close(): void;
}

/** Reads the headless host's event stream of the window "main". */
async function openEvents(app: RunningApp): Promise<EventStream> {
  const abort = new AbortController();
  const response = await fetch(`${app.endpoint.address}events?label=main`, { headers: { 'X-Zv-Key': app.endpoint.key }, signal: abort.signal });
  const events: EventStream['events'] = [];
  void (async () => {
    const decoder = new TextDecoder();
    let buffered = '';
    try {
      for await (const piece of response.body as unknown as AsyncIterable<Uint8Array>) {
        buffered += decoder.decode(piece, { stream: true });
        let end;
        while ((end = buffered.indexOf('\n\n')) >= 0) {
          const frame = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          if (frame.startsWith('data: ')) events.push(JSON.parse(frame.slice(6)));
        }
      }
    } catch {
      /* closed by the test */
    }
  })();
  return { events, close: () => abort.abort() };
}

const invokeOk = async (app: RunningApp, name: string, args: unknown = {}) => {
  const response = await callCommand(app, name, args);
  expect(response.status, `${name}: ${await response.clone().text()}`).toBe(200);
  return response.json();
};

const audioLibraries = (pid: number) =>
  readFileSync(`/proc/${pid}/maps`, 'utf8')
    .split('\n')
    .filter((line) => /lib(portaudio|asound|pulse|jack)/.test(line));

describe('dictation capture from a WAV file', () => {
  beforeAll(() => {
    spokenWav(fixtures, 'Bonjour, ceci est un essai de dictée pour le micro du logiciel.');
  });
  afterAll(() => rmSync(fixtures, { recursive: true, force: true }));

  it('warm, start and stop give chunks of the file resampled to 16 kHz, then the zero level and tail-done', { timeout: 60_000 }, async () => {
    const app = await startApp({ ZENTROVA_AUDIO_INPUT: `file:${wav}` });
    const stream = await openEvents(app);
    try {
      await invokeOk(app, 'audio_capture_warm');
      expect(await invokeOk(app, 'audio_capture_device_name')).toBe('fichier parole-48k.wav');
      await new Promise((r) => setTimeout(r, 300));
      await invokeOk(app, 'audio_capture_start');
      await new Promise((r) => setTimeout(r, 1500));
      await invokeOk(app, 'audio_capture_stop');
      await expect.poll(() => stream.events.some((e) => e.event === 'voxtral:pcm-tail-done'), { timeout: 5000 }).toBe(true);
      // The file device never loads the audio library.
      expect(audioLibraries(app.endpoint.pid)).toEqual([]);

      const audio = stream.events.filter((e) => ['voxtral:pcm', 'voxtral:level', 'voxtral:pcm-tail-done'].includes(e.event));
      const chunks = audio.filter((e) => e.event === 'voxtral:pcm').map((e) => e.payload as number[]);
      expect(chunks.length).toBeGreaterThanOrEqual(4);
      expect(chunks.slice(0, -1).every((c) => c.length === 5120)).toBe(true);
      expect(audio.slice(-3).map((e) => [e.event, e.payload])).toEqual([
        ['voxtral:pcm', chunks.at(-1)],
        ['voxtral:level', 0],
        ['voxtral:pcm-tail-done', null],
      ]);
      expect(stream.events.filter((e) => e.event === 'voxtral:capture-start')).toHaveLength(1);

      // Every third mono sample of the file from where the capture began, within one step.
      const pcm = chunks.flat();
      const mono = monoOf(wav);
      const matchesAt = (o: number, count: number) => {
        for (let k = 0; k < count; k++) if (Math.abs(toPcm(mono[o + 3 * k] ?? 0) - pcm[k]!) > 1) return false;
        return true;
      };
      let offset = -1;
      for (let o = 0; o < mono.length && offset < 0; o++) if (matchesAt(o, 400)) offset = o;
      expect(offset).toBeGreaterThanOrEqual(0);
      expect(pcm.slice(0, 400).some((v) => Math.abs(v) > 200)).toBe(true);
      expect(matchesAt(offset, pcm.length)).toBe(true);
      // Started about 0.3 s into the file, minus at most the pre-roll.
      expect(offset / 48000).toBeLessThan(0.8);
    } finally {
      stream.close();
      await app.stop();
    }
  });

  it('a headless start maps no audio library; PortAudio is opened by the first warm', async () => {
    const app = await startApp();
    try {
      expect(audioLibraries(app.endpoint.pid)).toEqual([]);
      expect(await invokeOk(app, 'audio_capture_device_name')).toBeNull();
      expect(audioLibraries(app.endpoint.pid)).toEqual([]);
      const warm = await callCommand(app, 'audio_capture_warm', {});
      // This machine has PortAudio but may have no microphone: either way the library is now open.
      if (warm.status !== 200) expect(await warm.json()).toMatch(/^(aucun périphérique d'entrée audio|config d'entrée par défaut : |stream\.play : )/);
      expect(audioLibraries(app.endpoint.pid).some((line) => line.includes('libportaudio'))).toBe(true);
    } finally {
      await app.stop();
    }
  });

  describe("the settings' microphone test", () => {
    let api: MakerApiStandIn;
    beforeAll(async () => {
      api = await startMakerApiAtBase();
    });
    afterAll(async () => {
      await api?.close();
    });

    const probeOnPage = async (input: string) => {
      const app = await startApp({ ZENTROVA_AUDIO_INPUT: input });
      const browser = await launchBrowser();
      const page = await browser.newPage();
      await page.goto(app.endpoint.windows.main);
      await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'voice' } })));
      const screen = page.getByRole('dialog', { name: 'Réglages' });
      await screen.getByRole('button', { name: 'Tester le micro' }).click();
      return {
        screen,
        async stop() {
          await browser.close();
          await app.stop();
        },
      };
    };

    it('meters the spoken file and says the microphone works', { timeout: 60_000 }, async () => {
      const { screen, stop } = await probeOnPage(`file:${wav}`);
      try {
        const meter = screen.getByRole('meter', { name: 'Niveau du micro' });
        await expect.poll(async () => Number((await meter.count()) ? await meter.getAttribute('aria-valuenow') : 0), { timeout: 5000, interval: 50 }).toBeGreaterThan(0);
        await expect.poll(() => screen.locator('.verdict').innerText(), { timeout: 10_000 }).toBe('Micro OK — son capté sur ce périphérique.');
        expect(await screen.getByText('Périphérique : fichier parole-48k.wav · 48000 Hz · 2 canal(aux)').count()).toBe(1);
      } finally {
        await stop();
      }
    });

    it("shows the probe's failure without an input device", { timeout: 60_000 }, async () => {
      const { screen, stop } = await probeOnPage('none');
      try {
        await expect.poll(() => screen.locator('.verdict').innerText(), { timeout: 10_000 }).toBe("aucun périphérique d'entrée audio");
      } finally {
        await stop();
      }
    });
  });
});
