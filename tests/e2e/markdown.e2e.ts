// A reply rendered from Markdown in the real page, under its content security policy: code is
// highlighted and copied through the shell's clipboard service, and what a model writes as HTML
// neither runs script nor makes the page fetch anything from elsewhere.
import { beforeAll, describe, expect, it } from 'vitest';
import { callCommand, makerApiBase } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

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
  const foreign: string[] = [];
  const consoleErrors: string[] = [];
  const base = new URL(makerApiBase());
  const rig = pageRig({
    beforeOpen: (app) => {
      own = new URL(app.endpoint.windows.main).origin;
    },
    beforeLoad: (p) => {
      p.on('request', (r) => {
        const origin = new URL(r.url()).origin;
        if (origin !== own && origin !== base.origin && !r.url().startsWith('data:')) foreign.push(r.url());
      });
      p.on('console', (m) => (m.type() === 'error' || m.type() === 'warning') && consoleErrors.push(m.text()));
    },
  });
  let own = '';
  beforeAll(async () => {
    await rig.page.evaluate(() => {
      (window as any).__zvViolations = [];
      document.addEventListener('securitypolicyviolation', (e) => (window as any).__zvViolations.push(e.violatedDirective));
    });
  });

  it('renders, highlights and copies, with nothing injected or fetched', async () => {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([REPLY.slice(0, 40), REPLY.slice(40)])) });
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill('Montre du Markdown');
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    const dialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();

    const reply = rig.page.locator('.message-assistant').last();
    await reply.locator('.code-block-wrapper').waitFor({ timeout: 20_000 });
    await expect.poll(() => rig.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');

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
    const board = await callCommand(rig.app, 'plugin:clipboard-manager|read_text', {}, 'dictation');
    expect(await board.json()).toBe('const total: number = 1 + 2;');

    expect(await rig.page.evaluate(() => (window as any).__zvInjected)).toBeUndefined();
    // Parsing the reply's HTML to sanitize it already meets the policy, which refuses the inline
    // handler there; nothing else may be refused.
    const violations: string[] = await rig.page.evaluate(() => (window as any).__zvViolations);
    expect(violations.filter((d) => d !== 'script-src-attr')).toEqual([]);
    expect(foreign).toEqual([]);
    expect(consoleErrors.filter((t) => /\[markdown\]|Refused to load/.test(t))).toEqual([]);
  });
});
