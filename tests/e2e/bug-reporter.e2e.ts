// Reporting a problem through the real executable: the loopback bug-reporter API found through
// its descriptor and driven with curl, its direct-send switch in the settings and the command table, the
// dialog it opens, the report a direct send posts and the page's notice after it, the capture's headless answer, and the report drafts an
// earlier run left behind, retried at start against the maker-API stand-in.
import { describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, waitFor, type RunningApp } from './harness';
import { openAgentTab, scriptedTurn } from './agentPage';
import { freshAppEachTest, pageLifecycleReports } from './rigs';

interface Descriptor {
  version: number;
  url: string;
  token_header: string;
  token: string;
  send_url?: string;
  send_token_header?: string;
  send_token?: string;
}

function descriptorOf(home: string): { path: string; value: Descriptor } | undefined {
  const dir = join(home, '.kelvra');
  const name = readdirSync(dir).find((n) => n.startsWith('bug-reporter-api.') && n.endsWith('.json'));
  if (!name) return undefined;
  return { path: join(dir, name), value: JSON.parse(readFileSync(join(dir, name), 'utf8')) as Descriptor };
}

/** One request with curl: its status and body. */
function curl(url: string, headers: Record<string, string>, body = '{}'): { status: number; body: string } {
  const args = ['-s', '-o', '-', '-w', '\n%{http_code}', '-X', 'POST', '--data-binary', body];
  for (const [k, v] of Object.entries(headers)) args.push('-H', `${k}: ${v}`);
  const out = execFileSync('curl', [...args, url], { encoding: 'utf8' });
  const at = out.lastIndexOf('\n');
  return { status: Number(out.slice(at + 1)), body: out.slice(0, at) };
}

async function answer(rig: { app: RunningApp }, name: string, args: unknown): Promise<string> {
  const r = await callCommand(rig.app, name, args);
  return `${r.status} ${await r.text()}`;
}

describe('reporting a problem', () => {
  const rig = freshAppEachTest();
  const withKey = (key: string) => async (app: RunningApp) => expect((await callCommand(app, 'shared_api_key_write', { key })).status).toBe(200);

  it('opens through the loopback API, and a direct send posts the report and shows the notice for a while', { timeout: 60_000 }, async () => {
    // The page's clock is moved on past the notice's 8 s on screen.
    const page = await rig.start({ beforeOpen: withKey('zk-envoi-direct'), beforeLoad: (p) => p.clock.install() });
    const first = await waitFor('descriptor', () => descriptorOf(rig.app.home));
    expect(statSync(first.path).mode & 0o777).toBe(0o600);
    expect(first.value.version).toBe(3);
    expect(first.value.token).toMatch(/^[0-9a-f]{64}$/);
    expect(first.value.send_url).toBeUndefined();
    const port = new URL(first.value.url).port;
    const opened: unknown[] = [];
    await page.exposeFunction('zvOpened', (p: unknown) => opened.push(p));

    expect(curl(first.value.url, { Host: 'evil.example', [first.value.token_header]: first.value.token })).toEqual({ status: 403, body: '{"error":"invalid Host header"}' });
    expect(curl(first.value.url, { [first.value.token_header]: 'f'.repeat(64) })).toEqual({ status: 401, body: '{"error":"unauthorized"}' });
    expect(curl(first.value.url.replace('/open', '/send'), { [first.value.token_header]: first.value.token })).toEqual({ status: 403, body: '{"error":"direct send disabled"}' });
    expect(curl(`http://localhost:${port}/open`, { [first.value.token_header]: first.value.token }, '{"comment":"Depuis un outil"}')).toEqual({
      status: 202,
      body: '{"ok":true,"status":"opened"}',
    });
    // An open without direct send shows the dialog with the comment, and no notice.
    const dialog = page.getByRole('dialog', { name: 'Signaler un bug' });
    await expect.poll(() => dialog.getByLabel('Commentaire').inputValue().catch(() => ''), { timeout: 15_000 }).toBe('Depuis un outil');
    await expect.poll(() => dialog.getByText('Capture en cours…').count(), { timeout: 20_000 }).toBe(0);
    await page.waitForTimeout(300);
    expect(await page.getByTestId('direct-send-notice').count()).toBe(0);
    expect(rig.api.posted('/telemetry/ui-issues')).toHaveLength(0);
    await dialog.getByRole('button', { name: 'Annuler' }).click();

    // The user allows direct sending in the settings' privacy category.
    expect(await answer(rig, 'bug_reporter_direct_send_enabled', {})).toBe('200 false');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'privacy' } })));
    const allow = page.getByLabel('Autoriser les programmes locaux à envoyer sans confirmation');
    await expect.poll(() => allow.isChecked(), { timeout: 10_000 }).toBe(false);
    await allow.check();
    await expect.poll(() => answer(rig!, 'bug_reporter_direct_send_enabled', {})).toBe('200 true');
    await page.keyboard.press('Escape');
    const on = descriptorOf(rig.app.home)!.value;
    expect(on.token).toBe(first.value.token);
    expect(on.send_url).toBe(`http://127.0.0.1:${port}/send`);
    expect(on.send_token).toMatch(/^[0-9a-f]{64}$/);

    const request = { comment: 'Envoi direct', attach_conversation: true, markdown: { name: '../outil/etat.md', content: '# État\n\nrien ne va' } };
    const sent = curl(on.send_url!, { [on.send_token_header!]: on.send_token! }, JSON.stringify(request));
    expect(sent).toEqual({ status: 202, body: '{"ok":true,"status":"sending"}' });
    const notice = page.getByTestId('direct-send-notice');
    await expect.poll(() => notice.textContent(), { timeout: 10_000 }).toContain('Envoi du Bug Report demandé par l’API locale');
    // Sent without a click once the capture is over: the conversation and the logs go with it.
    await expect.poll(() => rig.api.posted('/telemetry/ui-issues').length, { timeout: 20_000 }).toBe(1);
    const report = rig.api.posted('/telemetry/ui-issues')[0]!;
    expect(report.headers.authorization).toBe('Bearer zk-envoi-direct');
    expect(report.json.comment).toBe('Envoi direct');
    expect(report.json.extra.attachments).toMatchObject({ conversation: true, logs: true, markdown: true });
    expect(report.json.extra.markdown_attachment).toMatchObject({ name: 'etat.md', content: '# État\n\nrien ne va', line_count: 3, word_count: 5 });
    expect(report.json.context.conversation).toMatchObject({ truncated: false, messages: [] });
    expect(await page.getByRole('dialog', { name: 'Signaler un bug' }).count()).toBe(0);
    // One send per five minutes.
    const again = curl(on.send_url!, { [on.send_token_header!]: on.send_token! });
    expect(again.status).toBe(429);
    expect(JSON.parse(again.body)).toMatchObject({ error: 'rate limited' });
    expect(JSON.parse(again.body).retry_after_seconds).toBeGreaterThan(290);
    // The notice goes by itself.
    await page.clock.fastForward(8_000);
    await expect.poll(() => notice.count(), { timeout: 20_000 }).toBe(0);

    // Off: the send token is gone from the descriptor and /send is refused again.
    expect(await answer(rig, 'bug_reporter_set_direct_send_enabled', { enabled: false })).toBe('200 false');
    expect(descriptorOf(rig.app.home)!.value.send_token).toBeUndefined();
    expect(curl(on.send_url!, { [on.send_token_header!]: on.send_token! }).status).toBe(403);
  });

  it('answers the capture without a window system with its text, also to self_screenshot', { timeout: 60_000 }, async () => {
    await rig.start();
    expect(await answer(rig, 'ui_issue_capture_webview', {})).toMatch(/^\d{3} .*webview `main` not available/);
    const tab = await openAgentTab(rig.app, rig.browser);
    const [result] = await scriptedTurn(rig.api, tab, 'Montre-toi', [['self_screenshot', {}]], 'Vu.', 0);
    const toolResult = result!.find((b: any) => b.type === 'tool_result');
    expect(JSON.stringify(toolResult.content)).toContain('self_screenshot échoué : webview `main` not available');
  });

  it('retries the drafts an earlier run left: a 413 drops one, a 500 keeps it, three failures abandon it', { timeout: 60_000 }, async () => {
    const now = Date.now();
    const drafts = [
      { idempotencyKey: 'draft-413', payload: { comment: 'trop gros' }, createdAt: now - 1000, attempts: 0 },
      { idempotencyKey: 'draft-500', payload: { comment: 'serveur en panne' }, createdAt: now - 1000, attempts: 0 },
      { idempotencyKey: 'draft-old', payload: { comment: 'vieux' }, createdAt: now - 8 * 24 * 3600 * 1000, attempts: 0 },
      { idempotencyKey: 'draft-done', payload: { comment: 'trois fois' }, createdAt: now - 1000, attempts: 3 },
    ];
    const api = rig.api;
    api.queue('/telemetry/ui-issues', { status: 413, body: 'payload too large' });
    api.queue('/telemetry/ui-issues', { status: 500, body: 'boom' });
    const page = await rig.start({
      beforeOpen: withKey('zk-rapport-1'),
      beforeLoad: async (p) => {
        await p.clock.install();
        await p.addInitScript((list) => {
          if (sessionStorage.getItem('planted')) return;
          sessionStorage.setItem('planted', '1');
          for (const d of list) localStorage.setItem(`ui-issue:pending:${d.idempotencyKey}`, JSON.stringify(d));
          (window as any).__abandoned = [];
          window.addEventListener('zentrova:ui-issue-abandoned', (e) => (window as any).__abandoned.push((e as CustomEvent).detail));
        }, drafts);
      },
    });
    // The queue starts with the page's lifecycle report, after the first frame; its first retry
    // comes 5 s later, over which the page's clock is moved on.
    await expect.poll(() => pageLifecycleReports(api), { timeout: 20_000 }).toBe(1);
    expect(await page.evaluate(() => (window as any).__abandoned)).toEqual([{ idempotencyKey: 'draft-done', attempts: 3 }]);
    await page.clock.fastForward(5_000);
    await expect.poll(() => api.posted('/telemetry/ui-issues').length, { timeout: 20_000 }).toBe(2);
    const posted = api.posted('/telemetry/ui-issues');
    const byKey = new Map(posted.map((r) => [r.headers['idempotency-key'], r]));
    expect([...byKey.keys()].sort()).toEqual(['draft-413', 'draft-500']);
    expect(byKey.get('draft-500')!.json).toEqual({ comment: 'serveur en panne' });
    expect(byKey.get('draft-500')!.headers.authorization).toBe('Bearer zk-rapport-1');
    const pending = async () =>
      page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('ui-issue:pending:')).sort().map((k) => [k, JSON.parse(localStorage.getItem(k)!).attempts]));
    // Whichever went first got the 413: that one is gone, the other waits with one failure.
    const dropped = posted[0]!.headers['idempotency-key'];
    const kept = posted[1]!.headers['idempotency-key'];
    await expect.poll(pending).toEqual([[`ui-issue:pending:${kept}`, 1]]);
    expect(dropped).not.toBe(kept);
  });
});
