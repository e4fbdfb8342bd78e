// The shell's HTTP service from the real page. A chat sent while the maker API is down makes the
// page probe `HEAD /health` through the shell's fetch until the server is back, then the reply
// streams in; the five commands carry a streamed body that the page reads while the server still
// holds its end; an address outside the HTTP scope is refused with the scope's text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, makerApiBase, startApp, openMainWindow, type RunningApp } from './harness';
import { sseChunks, startMakerApi, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { writeMakerKey } from './agentPage';

const KEY = 'zk-e2e-http';
const base = new URL(makerApiBase());

type AuditEvent = Record<string, unknown>;

describe("the shell's HTTP service from the real page", () => {
  let api: MakerApiStandIn | undefined;
  let busy: string | null = null;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  const audit = async () => (await page.evaluate(() => (window as any).__httpAuditSeen)) as AuditEvent[];
  const standIn = async (): Promise<MakerApiStandIn | undefined> => {
    if (api || busy) return api;
    try {
      api = await startMakerApi({ host: base.hostname, port: Number(base.port || 80) });
    } catch (err) {
      // Another run holds the address built into the page: its answers would not be ours.
      busy = `${base.origin} is in use: ${String(err)}`;
    }
    return api;
  };

  /** The five commands called from the page through its own IPC transport. */
  const callFromPage = (cmd: string, args: unknown) =>
    page.evaluate(
      async ([cmd, args, key]) => {
        const res = await fetch('/ipc/' + encodeURIComponent(cmd as string), {
          method: 'POST',
          headers: { 'X-Zv-Key': key as string, 'X-Zv-Window': 'main', 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        });
        return { status: res.status, body: (await res.json()) as any };
      },
      [cmd, args, app.endpoint.key] as const,
    );

  beforeAll(async () => {
    // The key comes from the key file: a key typed in the dialog is checked against the server, which is down.
    app = await startApp({}, {
      beforeStart: (home) => {
        writeMakerKey(home, KEY);
      },
    });
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.addInitScript(() => {
      const seen: unknown[] = ((window as any).__httpAuditSeen = []);
      window.addEventListener('zentrova:network-audit-event', (e) => seen.push((e as CustomEvent).detail));
    });
    await openMainWindow(page, app);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  it('probes the server through the shell while it is down, then streams the reply once it is back', async (ctx) => {
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill('Bonjour');
    await page.getByRole('button', { name: 'Envoyer' }).click();

    // Nothing listens yet: the probe's shell fetch fails like a network failure.
    const probeFailed = (events: AuditEvent[]) =>
      events.some((e) => e.transport === 'plugin-http' && e.method === 'HEAD' && e.phase === 'failure' && e.result === 'transport-error');
    await expect.poll(async () => probeFailed(await audit()), { timeout: 20_000 }).toBe(true);

    const server = await standIn();
    if (!server) return ctx.skip();
    server.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Le serveur ', 'est revenu.'])) });

    const final = page.locator('.message-assistant').last();
    await expect.poll(() => final.textContent(), { timeout: 30_000 }).toContain('Le serveur est revenu.');
    await expect.poll(() => page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');

    const health = server.requests.filter((r) => r.path === '/health');
    expect(health.length).toBeGreaterThan(0);
    expect(health[0]).toMatchObject({ method: 'HEAD' });
    // curl's agent: the request left from the back end, not from the browser.
    expect(health[0]!.headers['user-agent']).toBe('zentrova-desktop');
    expect(await audit()).toContainEqual(
      expect.objectContaining({ transport: 'plugin-http', method: 'HEAD', phase: 'headers', origin: base.origin }),
    );
  });

  it('hands the page each chunk of a streamed body while the server still holds the rest', async (ctx) => {
    const server = await standIn();
    if (!server) return ctx.skip();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const [start, ...rest] = sseChunks(textReplyEvents(['Première partie, ', 'puis la fin.']));
    server.queue('/ai/proxy', { chunks: [start!, rest[0]!, rest[1]!, { data: rest.slice(2).join(''), waitFor: held }] });
    const decode = (b64: string) => Buffer.from(b64, 'base64').toString('utf8');
    try {
      const fetched = await callFromPage('plugin:http|fetch', {
        method: 'POST',
        url: `${base.origin}/ai/proxy`,
        headers: [
          ['content-type', 'application/json'],
          ['accept', 'text/event-stream'],
        ],
        body: Buffer.from('{"messages":[]}').toString('base64'),
      });
      expect(fetched.status).toBe(200);
      const head = await callFromPage('plugin:http|fetch_send', { rid: fetched.body });
      expect(head.status).toBe(200);
      expect(head.body).toMatchObject({ status: 200, url: `${base.origin}/ai/proxy` });
      const rid = head.body.rid;

      let early = '';
      while (!early.includes('Première partie')) {
        const chunk = await callFromPage('plugin:http|fetch_read_body', { rid });
        expect(chunk.status).toBe(200);
        expect(chunk.body.done).toBe(false);
        early += decode(chunk.body.data);
      }
      release();
      let late = '';
      for (;;) {
        const chunk = await callFromPage('plugin:http|fetch_read_body', { rid });
        expect(chunk.status).toBe(200);
        late += decode(chunk.body.data);
        if (chunk.body.done) break;
      }
      expect(early + late).toContain('puis la fin.');
      expect(early + late).toContain('[DONE]');
    } finally {
      release();
    }
  });

  it('refuses an address outside the scope with its text, and takes one inside it', async () => {
    const outside = await callFromPage('plugin:http|fetch', { method: 'GET', url: 'http://127.0.0.1:8002/health', headers: [] });
    expect(outside).toEqual({ status: 400, body: 'url not allowed on the configured scope: http://127.0.0.1:8002/health' });
    const foreign = await callFromPage('plugin:http|fetch', { method: 'GET', url: 'https://example.com/ai/proxy', headers: [] });
    expect(foreign).toEqual({ status: 400, body: 'url not allowed on the configured scope: https://example.com/ai/proxy' });
    const inside = await callFromPage('plugin:http|fetch', { method: 'GET', url: `${base.origin}/health`, headers: [] });
    expect(inside.status).toBe(200);
    expect(typeof inside.body).toBe('number');
    expect((await callFromPage('plugin:http|fetch_cancel', { rid: inside.body })).status).toBe(200);
  });
});
