// A reply rendered from Markdown in the real page, under its content security policy: code is
// highlighted and copied through the shell's clipboard service, and what a model writes as HTML
// neither runs script nor makes the page fetch anything from elsewhere.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { callCommand, launchBrowser, makerApiBase, startApp, openMainWindow, type RunningApp } from './harness';
import { sseChunks, startMakerApi, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

const KEY = 'zk-e2e-markdown';

const REPLY = [
  '## Résumé',
  '',
  'Voir `src/main.ts` et **ceci**.',
  '',
  '```ts',
  'const total: number = 1 + 2;',
  '```',
  '',
  '![pixel](https://tracker.invalid/p.png) [clic](javascript:window.__zvInjected=3)',
  '',
  '<img src="x" onerror="window.__zvInjected = 1">',
  '<script>window.__zvInjected = 2</script>',
  '<iframe src="https://tracker.invalid/frame"></iframe>',
].join('\n');

describe('a Markdown reply in the page', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const foreign: string[] = [];
  const consoleErrors: string[] = [];

  beforeAll(async () => {
    const base = new URL(makerApiBase());
    api = await startMakerApi({ host: base.hostname, port: Number(base.port || 80) });
    app = await startApp();
    browser = await launchBrowser();
    page = await browser.newPage();
    const own = new URL(app.endpoint.windows.main).origin;
    page.on('request', (r) => {
      const origin = new URL(r.url()).origin;
      if (origin !== own && origin !== base.origin && !r.url().startsWith('data:')) foreign.push(r.url());
    });
    page.on('console', (m) => (m.type() === 'error' || m.type() === 'warning') && consoleErrors.push(m.text()));
    await openMainWindow(page, app);
    await page.evaluate(() => {
      (window as any).__zvViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => (window as any).__zvViolations.push(e.violatedDirective));
    });
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  it('renders, highlights and copies, with nothing injected or fetched', async () => {
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([REPLY.slice(0, 40), REPLY.slice(40)])) });
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill('Montre du Markdown');
    await page.getByRole('button', { name: 'Envoyer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();

    const reply = page.locator('.message-assistant').last();
    await reply.locator('.code-block-wrapper').waitFor({ timeout: 20_000 });
    await expect.poll(() => page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');

    expect(await reply.locator('h2').textContent()).toBe('Résumé');
    expect(await reply.locator('code.path-inline').getAttribute('data-path')).toBe('src/main.ts');
    expect(await reply.locator('.code-lang-label').textContent()).toBe('ts');
    expect(await reply.locator('pre code .hljs-keyword').first().textContent()).toBe('const');
    expect(await reply.locator('script, iframe, [onerror]').count()).toBe(0);
    expect(await reply.locator('img[alt="pixel"]').count()).toBe(1);
    expect(await reply.locator('img[src^="https:"]').count()).toBe(0);
    expect(await reply.getByRole('link', { name: 'clic' }).getAttribute('href')).toBe('#');

    // The button's name follows its text, so it is held by its class once clicked.
    await reply.getByRole('button', { name: 'Copier' }).click();
    const copy = reply.locator('.code-copy-btn');
    await expect.poll(() => copy.textContent()).toBe('Copié');
    expect(await copy.getAttribute('class')).toContain('copied');
    // Only the dictation popup may read the clipboard back.
    const board = await callCommand(app, 'plugin:clipboard-manager|read_text', {}, 'dictation');
    expect(await board.json()).toBe('const total: number = 1 + 2;');

    expect(await page.evaluate(() => (window as any).__zvInjected)).toBeUndefined();
    // Parsing the reply's HTML to sanitize it already meets the policy, which refuses the inline
    // handler there; nothing else may be refused.
    const violations: string[] = await page.evaluate(() => (window as any).__zvViolations);
    expect(violations.filter((d) => d !== 'script-src-attr')).toEqual([]);
    expect(foreign).toEqual([]);
    expect(consoleErrors.filter((t) => /\[markdown\]|Refused to load/.test(t))).toEqual([]);
  });
});
