// "Signaler un bug" on the real page: the dialog opened in the running product, its report as the
// maker-API stand-in receives it (body, attachments, headers), the size budget, the Markdown
// limits and a hostile Markdown shown inert, a refused and a failed send with the draft kept for
// the next start, an abandoned draft's error report, and the voice key dictating into the comment.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { freshAppEachTest, microphoneOf, pageLifecycleReports, scriptDictation, spokenSentence } from './rigs';

const KEY = 'zk-rapport-e2e';
const PATH = '/telemetry/ui-issues';

describe('reporting a problem from the dialog', () => {
  const rig = freshAppEachTest({ signedIn: KEY });
  const wav = spokenSentence('Le bouton envoyer ne répond plus du tout.');

  const boot = (env: Record<string, string> = {}, init?: () => void) => rig.start({ env, beforeLoad: (p) => init && p.addInitScript(init) });

  const dialogOf = (p: Page) => p.getByRole('dialog', { name: 'Signaler un bug' });

  async function openDialog(p: Page, detail: Record<string, unknown> = {}): Promise<ReturnType<Page['getByRole']>> {
    await p.evaluate((d) => window.dispatchEvent(new CustomEvent('zentrova:ui-issue-open', { detail: d })), detail);
    const dialog = dialogOf(p);
    await dialog.waitFor({ timeout: 15_000 });
    // The capture is over once the gallery no longer says it runs.
    await expect.poll(() => dialog.getByText('Capture en cours…').count(), { timeout: 20_000 }).toBe(0);
    return dialog;
  }

  const drafts = (p: Page) =>
    p.evaluate(() =>
      Object.keys(localStorage)
        .filter((k) => k.startsWith('ui-issue:pending:'))
        .map((k) => JSON.parse(localStorage.getItem(k)!) as { idempotencyKey: string; attempts: number }),
    );

  it('sends the comment, images, Markdown and chosen attachments in the background', { timeout: 90_000 }, async () => {
    const p = await boot();
    await p.evaluate(() => console.warn('[e2e-rapport] /home/alice/projet sk-abcdefghijklmnop'));
    await p.getByRole('button', { name: 'Signaler un problème UI' }).click();
    const dialog = dialogOf(p);
    await dialog.waitFor();
    await expect.poll(() => dialog.getByText('Capture en cours…').count(), { timeout: 20_000 }).toBe(0);
    // Without a window system the capture says why; the page's own picture of itself stands in.
    expect(await dialog.getByTestId('ui-issue-capture-note').textContent()).toContain('webview `main` not available');
    expect(await dialog.locator('li.thumb[data-kind=screenshot]').count()).toBe(1);
    expect(await dialog.getByText('Conversation courante · 0 messages').count()).toBe(1);

    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
    await dialog.locator('input[type=file][multiple]').setInputFiles({ name: 'point.png', mimeType: 'image/png', buffer: png });
    await expect.poll(() => dialog.locator('li.thumb[data-kind=upload]').count()).toBe(1);
    await dialog.locator('input[type=file][accept=".md"]').setInputFiles({ name: 'notes.md', mimeType: 'text/markdown', buffer: Buffer.from('# Étapes\n\nouvrir puis cliquer\n') });
    await expect.poll(() => dialog.getByTestId('ui-issue-markdown').textContent()).toContain('notes.md · 1 Ko');
    expect(await dialog.getByText('4 lignes · 5 mots').count()).toBeGreaterThan(0);
    await dialog.getByLabel(/Logs détaillés/).check();

    const send = dialog.getByRole('button', { name: 'Envoyer' });
    expect(await send.isDisabled()).toBe(true);
    const capture = await dialog.locator('li.thumb[data-kind=screenshot] img').evaluate((img: HTMLImageElement) => ({ w: img.naturalWidth, h: img.naturalHeight }));
    await dialog.getByLabel('Commentaire').fill('Le panneau se fige');
    await p.keyboard.press('Control+Enter');
    // The dialog closes at once; the report leaves after.
    await expect.poll(() => dialogOf(p).count()).toBe(0);
    await expect.poll(() => rig.api.posted(PATH).length, { timeout: 20_000 }).toBe(1);
    const [req] = rig.api.posted(PATH);
    expect(req!.headers['content-type']).toBe('application/json');
    expect(req!.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(req!.headers['idempotency-key']).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const body = req!.json;
    expect(Object.keys(body)).toEqual(['comment', 'image_b64', 'image_kind', 'app_version', 'flavor', 'os', 'os_version', 'arch', 'url', 'issue_type', 'issue_subtype', 'extra', 'context']);
    expect(body).toMatchObject({ comment: 'Le panneau se fige', image_kind: 'upload', flavor: 'public', issue_type: 'ui', issue_subtype: null, os: 'Linux x86_64' });
    expect(body.app_version).toMatch(/^zvd_\d/);
    expect(body.url).not.toContain('zvk');
    expect(body.arch).toMatch(/^(x86_64|aarch64|arm64)$/);
    // The capture and the 1 × 1 upload, stacked into one PNG 8 pixels apart.
    const stitched = Buffer.from(body.image_b64, 'base64');
    expect(stitched.subarray(1, 4).toString()).toBe('PNG');
    expect([stitched.readUInt32BE(16), stitched.readUInt32BE(20)]).toEqual([capture.w, capture.h + 8 + 1]);
    expect(body.extra.attachments).toMatchObject({ session: true, diagnostics: true, conversation: false, logs: true, screenshot: true, other_image: true, markdown: true, app_blackbox: true, audio: false });
    expect(body.extra.markdown_attachment).toEqual({ name: 'notes.md', content: '# Étapes\n\nouvrir puis cliquer\n', bytes: 31, line_count: 4, word_count: 5 });
    expect(body.extra.session).toMatchObject({ tab_count: 1, dev_flavor: false });
    expect(body.extra.diagnostics.timeline_limit).toBe(100);
    expect(body.extra.logs.entries_in_context).toBe(body.context.logs.entries.length);
    expect(body.extra.app_blackbox.events_in_context).toBe(body.context.app_blackbox.events.length);
    expect(body.extra.ipc_counts.park_events_recent.issued).toBeGreaterThanOrEqual(1);
    expect(body.extra.conversation).toBeUndefined();
    expect(body.context._size_bytes).toBeGreaterThan(0);
    const logged = body.context.logs.entries.map((e: { args: string[] }) => e.args.join(' ')).find((t: string) => t.startsWith('[e2e-rapport]'));
    expect(logged).toBe('[e2e-rapport] ~/projet [redacted:secret]');
    // Sent: no draft left behind.
    await expect.poll(() => drafts(p)).toEqual([]);
  });

  it('halves the logs of a report too large to send', { timeout: 90_000 }, async () => {
    const p = await boot();
    await p.evaluate(() => {
      for (let i = 0; i < 9; i++) console.log(`[gros-${i}] ` + 'x'.repeat(1_000_000));
    });
    const dialog = await openDialog(p);
    await dialog.getByLabel(/Logs détaillés/).check();
    await dialog.getByLabel('Commentaire').fill('Beaucoup de journaux');
    await dialog.getByRole('button', { name: 'Envoyer' }).click();
    await expect.poll(() => rig.api.posted(PATH).length, { timeout: 30_000 }).toBe(1);
    const { context } = rig.api.posted(PATH)[0]!.json;
    expect(context).toMatchObject({ _budget_bytes: 7_500_000, _budget_applied: true });
    expect(context._size_bytes).toBeLessThanOrEqual(7_500_000);
    expect(context.logs).toMatchObject({ truncated: true, truncated_reason: 'payload_budget_tail' });
    expect(context.logs.included_entry_count).toBe(context.logs.entries.length);
    expect(context.logs.entries.length).toBeLessThan(context.logs.entry_count);
    // The newest entries are the ones kept.
    const heads = context.logs.entries.map((e: { args: string[] }) => e.args[0]!.slice(0, 8));
    expect(heads).toContain('[gros-8]');
    expect(heads).not.toContain('[gros-0]');
  });

  it('checks the Markdown and the comment, takes dropped and pasted files, and shows what another program sent as text only', { timeout: 90_000 }, async () => {
    const p = await boot();
    const long = Array.from({ length: 120 }, (_, i) => `ligne ${i}`).join('\n');
    // A direct send with a Markdown of 120 lines: refused, and nothing goes by itself.
    let dialog = await openDialog(p, { comment: 'Depuis un outil', direct_submit: true, markdown: { name: 'r.md', content: long } });
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Markdown refusé : Fichier Markdown trop long : maximum 100 lignes.');
    await p.waitForTimeout(1500);
    expect(rig.api.posted(PATH)).toHaveLength(0);
    await dialog.locator('input[type=file][accept=".md"]').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') });
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Markdown refusé : Seuls les fichiers .md sont acceptés.');
    await dialog.locator('input[type=file][accept=".md"]').setInputFiles({ name: 'gros.md', mimeType: 'text/markdown', buffer: Buffer.from('é'.repeat(10_241)) });
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Markdown refusé : Fichier Markdown trop volumineux : maximum 20 Ko UTF-8.');
    await dialog.locator('input[type=file][accept=".md"]').setInputFiles({ name: 'mots.md', mimeType: 'text/markdown', buffer: Buffer.from('mot '.repeat(1501)) });
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Markdown refusé : Fichier Markdown trop long : maximum 1 500 mots.');
    // A file dragged onto the window: the dashed outline while over it, then the first .md is the draft
    // and the image an upload; an image pasted into the dialog is one more.
    const dragged = await p.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['# Glissé\n'], 'glisse.md', { type: 'text/markdown' }));
      dt.items.add(new File([Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0))], 'point.png', { type: 'image/png' }));
      return dt;
    });
    await p.evaluate((dt) => window.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, cancelable: true })), dragged);
    expect(await dialog.evaluate((el) => el.classList.contains('dragging'))).toBe(true);
    await p.evaluate((dt) => window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true })), dragged);
    await expect.poll(() => dialog.getByTestId('ui-issue-markdown').textContent()).toContain('glisse.md');
    expect(await dialog.evaluate((el) => el.classList.contains('dragging'))).toBe(false);
    expect(await dialog.getByRole('alert').count()).toBe(0);
    await expect.poll(() => dialog.locator('li.thumb[data-kind=upload]').count()).toBe(1);
    await dialog.evaluate((el, dt) => el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true })), dragged);
    await expect.poll(() => dialog.locator('li.thumb[data-kind=upload]').count()).toBe(2);

    const comment = dialog.getByLabel('Commentaire');
    await comment.fill('a'.repeat(4001));
    expect(await dialog.getByText('4001 / 4000 — trop long').count()).toBe(1);
    expect(await dialog.getByRole('button', { name: 'Envoyer' }).isDisabled()).toBe(true);
    await p.keyboard.press('Escape');
    await expect.poll(() => dialogOf(p).count()).toBe(0);

    const hostile = [
      '# Titre',
      '<img src="x" onerror="window.__pwned = 1">',
      '<script>window.__pwned = 2</script>',
      '[lien](javascript:window.__pwned=3)',
      '<iframe src="https://example.com"></iframe>',
    ].join('\n\n');
    dialog = await openDialog(p, { comment: '<b id="injecte">gras</b>', markdown: { name: '../../../etc/outil/rapport.md', content: hostile } });
    expect(await dialog.getByLabel('Commentaire').inputValue()).toBe('<b id="injecte">gras</b>');
    expect(await p.locator('#injecte').count()).toBe(0);
    expect(await dialog.getByTestId('ui-issue-markdown').textContent()).toContain('rapport.md · 1 Ko');
    expect(await dialog.getByTestId('ui-issue-markdown').textContent()).not.toContain('etc');
    await dialog.getByText('Aperçu').click();
    const preview = dialog.getByTestId('ui-issue-markdown-preview');
    expect(await preview.locator('h1').textContent()).toBe('Titre');
    expect(await preview.locator('script, iframe, [onerror]').count()).toBe(0);
    expect(await preview.locator('a[href^="javascript:"]').count()).toBe(0);
    await p.waitForTimeout(300);
    expect(await p.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();
  });

  it('keeps a report the server failed for the next start, and drops it when refused then', { timeout: 120_000 }, async () => {
    const p = await boot();
    rig.api.queue(PATH, { status: 500, body: 'panne' });
    const dialog = await openDialog(p);
    await dialog.getByLabel('Commentaire').fill('Serveur en panne');
    await dialog.getByRole('button', { name: 'Envoyer' }).click();
    await expect.poll(() => rig.api.posted(PATH).length, { timeout: 20_000 }).toBe(1);
    const key = rig.api.posted(PATH)[0]!.headers['idempotency-key'];
    await expect.poll(() => drafts(p)).toEqual([expect.objectContaining({ idempotencyKey: key, attempts: 1 })]);
    await expect
      .poll(() => p.getByText('Bug report conservé localement — nouvel envoi automatique au prochain démarrage.', { exact: false }).count(), { timeout: 10_000 })
      .toBeGreaterThan(0);

    // The next start retries it 20 s later (one failure so far), with the same key; a 413 drops it.
    // The page's clock is moved on over those seconds once the retry is scheduled: the queue
    // starts with the page's lifecycle report, after the first frame.
    rig.api.queue(PATH, { status: 413, body: 'trop gros' });
    const reports = pageLifecycleReports(rig.api);
    await p.clock.install();
    await p.reload();
    await p.locator('[aria-label="Zone de saisie chat"] textarea').waitFor({ timeout: 15_000 });
    await expect.poll(() => pageLifecycleReports(rig.api), { timeout: 20_000 }).toBe(reports + 1);
    await p.clock.fastForward(15_000);
    await p.waitForTimeout(1_000);
    expect(rig.api.posted(PATH)).toHaveLength(1);
    await p.clock.fastForward(6_000);
    await expect.poll(() => rig.api.posted(PATH).length, { timeout: 20_000 }).toBe(2);
    expect(rig.api.posted(PATH)[1]!.headers['idempotency-key']).toBe(key);
    expect(rig.api.posted(PATH)[1]!.json.comment).toBe('Serveur en panne');
    await expect.poll(() => drafts(p)).toEqual([]);
  });

  it('reports an abandoned draft as an error and announces it', { timeout: 60_000 }, async () => {
    const p = await boot({}, () => {
      if (sessionStorage.getItem('planted')) return;
      sessionStorage.setItem('planted', '1');
      localStorage.setItem('telemetry_opt_in', 'true');
      localStorage.setItem('ui-issue:pending:fatigue', JSON.stringify({ idempotencyKey: 'fatigue', payload: { comment: 'x' }, createdAt: Date.now(), attempts: 3 }));
      (window as { __abandoned?: unknown[] }).__abandoned = [];
      window.addEventListener('zentrova:ui-issue-abandoned', (e) => (window as { __abandoned?: unknown[] }).__abandoned!.push((e as CustomEvent).detail));
    });
    // The queue starts once the first frame has painted, which can come after the window opened.
    await expect
      .poll(() => p.evaluate(() => (window as { __abandoned?: unknown[] }).__abandoned), { timeout: 20_000 })
      .toEqual([{ idempotencyKey: 'fatigue', attempts: 3 }]);
    const abandoned = () => rig.api.posted('/telemetry/errors').map((r) => r.json).filter((r) => r?.checkpoint === 'ui_issue_queue.abandoned');
    await expect.poll(() => abandoned().length, { timeout: 20_000 }).toBe(1);
    expect(abandoned()[0].message).toBe('Draft fatigue abandonné après 3 tentatives: ui-issue-queue: 3 tentatives échouées');
    expect(rig.api.posted(PATH)).toHaveLength(0);
    expect(await drafts(p)).toEqual([]);
  });

  it('takes a dictation into the comment box with the voice key', { timeout: 120_000 }, async () => {
    scriptDictation(rig.api, { realtime: ['le bouton envoyer ', 'ne répond plus'], batch: 'Le bouton envoyer ne répond plus', reconciled: ['Le bouton envoyer ', 'ne répond plus.'] });
    const p = await boot(microphoneOf(wav), () => localStorage.setItem('zentrova.perms.userConsented.microphone', '1'));
    const dialog = await openDialog(p);
    const comment = dialog.getByLabel('Commentaire');
    // The focus elsewhere in the dialog: the comment box still takes the dictation.
    await dialog.getByRole('button', { name: 'Annuler' }).focus();
    await p.keyboard.press('Control+Space');
    await expect.poll(() => rig.api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
    await expect.poll(() => comment.getAttribute('class'), { timeout: 5_000 }).toContain('dictation-target');
    await p.keyboard.press('Control+Space');
    await expect.poll(() => comment.inputValue(), { timeout: 20_000 }).toBe('Le bouton envoyer ne répond plus.');
    expect(await p.locator('[aria-label="Zone de saisie chat"] textarea').inputValue()).toBe('');
    await dialog.getByRole('button', { name: 'Envoyer' }).click();
    await expect.poll(() => rig.api.posted(PATH).length, { timeout: 20_000 }).toBe(1);
    expect(rig.api.posted(PATH)[0]!.json.comment).toBe('Le bouton envoyer ne répond plus.');
  });
});
