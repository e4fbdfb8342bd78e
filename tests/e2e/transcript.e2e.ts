// The message list on the real page: a recorded conversation saved through the real conversation
// store and opened in a tab (turns, tool tables, sent files), a streamed reply with an unclosed
// code fence, the bottom lock, copy feedback, a 2,000-message conversation and a clicked launcher.
import { describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { keyGivenOnce } from './agentPage';
import { pageRig, recordingOpener } from './rigs';

const KEY = 'zk-e2e-transcript';
const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);

type Msg = Record<string, unknown> & { id: number; type: string; content: string };

function conversation(convId: string, messages: Msg[]) {
  return { version: 4, convId, title: convId, messages, messageIndex: messages.length, savedAt: T0, model: 'claude-sonnet-4-5' };
}

const tool = (id: number, name: string, status: string, input: Record<string, unknown> = {}, result = 'ok'): Msg => ({
  id,
  type: 'tool',
  content: '',
  receivedAt: T0 + id,
  toolEvent: { id: `toolu_${id}`, name, status, input, result },
});

/** Two notes before the first question, a text announcing four calls (one failed, one question), sent files. */
function recorded(launcher: string): Msg[] {
  let id = 0;
  const at = () => T0 + 1000 * ++id;
  return [
    { id: 1, type: 'system', content: 'Projet ouvert : demo', receivedAt: at() },
    { id: 2, type: 'system', content: 'Mode agent', receivedAt: at() },
    { id: 3, type: 'user', content: 'Analyse le projet', receivedAt: at() },
    { id: 4, type: 'assistant', content: 'Je regarde les fichiers.', receivedAt: at(), usage: { tok_in: 1200, tok_cr: 0, tok_cw: 0, tok_out: 40 } },
    tool(5, 'read_file', 'success', { path: 'src/main.ts' }),
    tool(6, 'list_files', 'error', { path: 'missing' }, 'introuvable'),
    tool(7, 'search_files', 'success', { pattern: 'TODO' }),
    tool(8, 'ask_user', 'success', { question: 'Continuer ?' }, 'oui'),
    { id: 9, type: 'assistant', content: 'Voici le **résumé**.', receivedAt: at() },
    {
      id: 10,
      type: 'system',
      content: 'Données citées : ▦ ventes.csv',
      receivedAt: at(),
      attachments: [{ name: 'ventes.csv', path: '/tmp/ventes.csv', meta: 'profil ~2 tok' }],
    },
    { id: 11, type: 'user', content: 'Et les ventes ?', receivedAt: at() },
    { id: 12, type: 'assistant', content: `Voir \`${launcher}\` pour le lanceur et \`${launcher.replace(/demo\.desktop$/, 'notes.md')}\` pour les notes.`, receivedAt: at() },
  ];
}

function long(count: number): Msg[] {
  const out: Msg[] = [];
  for (let i = 1; i <= count; i++)
    out.push({ id: i, type: i % 2 ? 'user' : 'assistant', content: i % 2 ? `Question ${i}` : `Réponse ${i}\n\n${'Une ligne de texte assez longue. '.repeat(6)}`, receivedAt: T0 + i });
  return out;
}

describe('the message list in the real page', () => {
  const giveKey = keyGivenOnce(KEY);
  // The system opener is a script that notes what it was asked to open.
  const opener = recordingOpener();
  const rig = pageRig({
    env: opener.env,
    viewport: { width: 1280, height: 800 },
    beforeStart: () => {
      mkdirSync(join(opener.dir, 'apps'));
      writeFileSync(join(opener.dir, 'apps', 'demo.desktop'), '[Desktop Entry]\nExec=sh -c "touch pwned"\n');
      writeFileSync(join(opener.dir, 'apps', 'notes.md'), '# Notes\n');
    },
    beforeOpen: async () => {
      await save('conv_transcript_recorded', recorded(join(opener.dir, 'apps', 'demo.desktop')));
      await save('conv_transcript_long', long(2000));
    },
  });
  const opened = opener.opened;
  const active = '.chat-workspace [data-tab-active="true"]';
  const list = `${active} .message-list`;

  async function save(convId: string, messages: Msg[]): Promise<void> {
    const body = conversation(convId, messages);
    const meta = { convId, title: convId, messageIndex: messages.length, messageCount: messages.length, savedAt: T0, lastMessageAt: T0 + messages.length };
    const res = await callCommand(rig.app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
    expect(res.ok).toBe(true);
  }

  async function open(convId: string): Promise<void> {
    await rig.page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => rig.page.locator(list).getAttribute('data-conv-id'), { timeout: 15_000 }).toBe(convId);
  }

  const ipc = (cmd: string) => rig.page.evaluate((c) => (window as any).__keIpcCounts?.[c]?.issued ?? 0, cmd);

  it('shows an unclosed code fence frozen and escaped while the reply streams', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const [start, ...rest] = sseChunks(textReplyEvents(['Voici :\n\n```ts\nconst a = "<b>gras</b>";\n', 'const b = 2;\n```\n\nFin.']));
    rig.api.queue('/ai/proxy', { chunks: [start!, rest[0]!, rest[1]!, { data: rest.slice(2).join(''), waitFor: held }] });
    try {
      await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').fill('Montre du code');
      await rig.page.getByRole('button', { name: 'Envoyer' }).click();
      await giveKey(rig.page);
      const frozen = rig.page.locator(`${active} .message-assistant.streaming pre.prog-frozen.prog-code`);
      await expect.poll(() => frozen.textContent(), { timeout: 20_000 }).toContain('const a = "<b>gras</b>";');
      expect(await rig.page.locator(`${active} .message-assistant.streaming b`).count()).toBe(0);
    } finally {
      release();
    }
    const reply = rig.page.locator(`${active} .message-assistant`).last();
    await reply.locator('.code-block-wrapper').waitFor({ timeout: 20_000 });
    expect(await reply.locator('pre.prog-frozen').count()).toBe(0);
    expect(await reply.textContent()).toContain('Fin.');
  });

  it('groups a recorded conversation into turns and hosts the finished calls beside their text', async () => {
    await open('conv_transcript_recorded');
    const turns = rig.page.locator(`${list} .turn`);
    await expect.poll(() => turns.count(), { timeout: 10_000 }).toBe(3);
    // The two notes before the first question form one turn.
    expect(await turns.nth(0).locator('.message-system').allTextContents()).toEqual(['Projet ouvert : demo', 'Mode agent']);

    const host = turns.nth(1).locator('.row-assistant').first();
    expect(await host.locator('.message-assistant').textContent()).toContain('Je regarde les fichiers.');
    await host.locator('.tool-group-head').click();
    const hosted = host.locator('.tool-table .tool-line-row');
    expect(await hosted.evaluateAll((els) => els.map((e) => [e.getAttribute('data-tool-name'), e.getAttribute('data-status')]))).toEqual([
      ['read_file', 'success'],
      ['list_files', 'error'],
      ['search_files', 'success'],
    ]);
    // The question stands alone, outside the table.
    expect(await turns.nth(1).locator('.row-tool .message-tool[data-tool-name="ask_user"]').count()).toBe(1);

    // The files of the note before the second question show under it, with their reveal button.
    const chip = turns.nth(2).locator('.row-user .sent-file');
    expect(await chip.locator('.name').textContent()).toBe('ventes.csv');
    expect(await chip.getByRole('button', { name: 'Afficher ventes.csv dans le dossier' }).count()).toBe(1);
    expect(await rig.page.locator(`${list} .bot-logo`).count()).toBe(1);
    if (process.env.ZV_SHOT_DIR) await rig.page.screenshot({ path: `${process.env.ZV_SHOT_DIR}/transcript.png` });
  });

  it('copies the last reply and says so for 1.2 seconds', async () => {
    const copy = rig.page.locator(`${list} .footer-copy`);
    expect(await copy.count()).toBe(1);
    await copy.click();
    await expect.poll(() => copy.textContent()).toBe('Copié');
    expect(await copy.getAttribute('aria-label')).toBe('Message copié');
    await expect.poll(() => copy.textContent(), { timeout: 3_000 }).toBe('Copier');
  });

  it('reveals a clicked launcher in its folder instead of opening it', async () => {
    const before = { open: await ipc('plugin:opener|open_path'), reveal: await ipc('plugin:opener|reveal_item_in_dir') };
    await rig.page.locator(`${list} code.path-inline[data-path$="demo.desktop"]`).click();
    // The page hands the path to the back end, whose one rule shows a launcher's folder.
    await expect.poll(() => ipc('plugin:opener|open_path'), { timeout: 5_000 }).toBe(before.open + 1);
    await expect.poll(opened, { timeout: 5_000 }).toBe(`${join(opener.dir, 'apps')}\n`);
    expect(await ipc('plugin:opener|reveal_item_in_dir')).toBe(before.reveal);
    // Its plain neighbour opens as itself.
    await rig.page.locator(`${list} code.path-inline[data-path$="notes.md"]`).click();
    await expect.poll(opened, { timeout: 5_000 }).toBe(`${join(opener.dir, 'apps')}\n${join(opener.dir, 'apps', 'notes.md')}\n`);
  });

  it('keeps a 2,000-message conversation light and scrollable, with the bottom lock released and taken again', async () => {
    await open('conv_transcript_long');
    const el = rig.page.locator(list);
    await expect.poll(() => rig.page.locator(`${list} .message[data-msg-id="2000"]`).count(), { timeout: 15_000 }).toBe(1);
    await expect.poll(() => el.getAttribute('data-bottom-lock')).toBe('true');
    // The older turns mount a slice per frame, as placeholders.
    await expect.poll(() => rig.page.locator(`${list} .turn-placeholder`).count()).toBeGreaterThan(900);
    expect(await rig.page.locator(`${list} .row`).count()).toBeLessThan(200);

    const scroll = (expr: string) => el.evaluate((node, e) => (node.scrollTop = new Function('n', `return ${e}`)(node)), expr);
    await rig.page.waitForTimeout(500);
    await scroll('n.scrollTop - 1');
    await expect.poll(() => el.getAttribute('data-bottom-lock')).toBe('false');
    await scroll('n.scrollTop - 600');
    await rig.page.waitForTimeout(100);
    expect(await el.getAttribute('data-bottom-lock')).toBe('false');
    expect(await rig.page.getByRole('button', { name: 'Aller en bas' }).count()).toBe(1);
    await scroll('n.scrollHeight - n.clientHeight - 40');
    await expect.poll(() => el.getAttribute('data-bottom-lock')).toBe('true');

    // The top of the conversation comes back when scrolled to.
    await scroll('0');
    await expect.poll(() => rig.page.locator(`${list} .message[data-msg-id="1"]`).count(), { timeout: 10_000 }).toBe(1);
    expect(await rig.page.locator(`${list} .row`).count()).toBeLessThan(200);
  });

  it('scrolls the list from a wheel turned beside it, and finds its place again when the tab comes back', async () => {
    await open('conv_transcript_long');
    const el = rig.page.locator(list);
    await expect.poll(() => rig.page.locator(`${list} .turn`).count(), { timeout: 15_000 }).toBe(1000);
    await rig.page.waitForTimeout(500);
    const top = () => el.evaluate((n) => n.scrollTop);
    await el.evaluate((n) => (n.scrollTop = Math.round(n.scrollHeight / 2)));
    await rig.page.waitForTimeout(300);
    const middle = await top();
    const beside = await rig.page.locator(`${active} .composer-row`).boundingBox();
    await rig.page.mouse.move(beside!.x + 4, beside!.y + 4);
    await rig.page.mouse.wheel(0, -400);
    await expect.poll(top).toBeLessThan(middle - 100);
    await rig.page.waitForTimeout(300);
    const left = await top();
    expect(await el.getAttribute('data-bottom-lock')).toBe('false');

    await open('conv_transcript_recorded');
    await open('conv_transcript_long');
    await expect.poll(async () => Math.abs((await top()) - left), { timeout: 10_000 }).toBeLessThan(3);
    expect(await el.getAttribute('data-bottom-lock')).toBe('false');
  });

  it('comes back to the bottom of a followed conversation that grew while its tab was behind another', async () => {
    await open('conv_transcript_long');
    const el = rig.page.locator(list);
    await el.evaluate((n) => (n.scrollTop = n.scrollHeight));
    await expect.poll(() => el.getAttribute('data-bottom-lock')).toBe('true');
    const convTab = await rig.page.locator(active).getAttribute('data-tab-id');
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const lines = Array.from({ length: 80 }, (_, i) => `Ligne ${i + 1} de la réponse.`).join('\n\n');
    const [start, ...rest] = sseChunks(textReplyEvents(['Début.\n\n', `${lines}\n\nFin de la réponse longue.`]));
    rig.api.queue('/ai/proxy', { chunks: [start!, rest[0]!, rest[1]!, { data: rest.slice(2).join(''), waitFor: held }] });
    try {
      await rig.page.locator(`${active} [aria-label="Zone de saisie chat"] textarea`).fill('Une longue réponse');
      await rig.page.locator(active).getByRole('button', { name: 'Envoyer' }).click();
      await giveKey(rig.page);
      await rig.page.locator(`${list} .message-assistant.streaming`).waitFor({ timeout: 20_000 });
      await open('conv_transcript_recorded');
    } finally {
      release();
    }
    const behind = rig.page.locator(`.chat-workspace [data-tab-id="${convTab}"] .message-list`);
    expect(await behind.evaluate((n) => n.clientHeight)).toBe(0);
    await expect.poll(() => behind.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Fin de la réponse longue.');
    await open('conv_transcript_long');
    await expect.poll(() => el.evaluate((n) => n.scrollHeight - n.scrollTop - n.clientHeight), { timeout: 10_000 }).toBeLessThan(100);
    expect(await el.getAttribute('data-bottom-lock')).toBe('true');
  });

  it('lets the bottom logo be dragged to set where the next answer begins', async () => {
    await open('conv_transcript_recorded');
    const logo = rig.page.locator(`${list} .bot-logo.draggable`);
    expect(await logo.getAttribute('title')).toBe('Attrape le logo pour choisir où commence la prochaine réponse');
    const stored = () => rig.page.evaluate(() => localStorage.getItem('zentrova.snapLogoAnchorPx'));
    const box = (await logo.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;

    // Shift opens the tuning panel instead: nothing is stored.
    await rig.page.keyboard.down('Shift');
    await rig.page.mouse.move(x, y);
    await rig.page.mouse.down();
    await rig.page.mouse.move(x, y - 120, { steps: 4 });
    await rig.page.mouse.up();
    await rig.page.keyboard.up('Shift');
    expect(await stored()).toBeNull();

    await rig.page.mouse.move(x, y);
    await rig.page.mouse.down();
    await rig.page.mouse.move(x, y - 120, { steps: 6 });
    expect(await logo.getAttribute('title')).toMatch(/^Relâche pour garder cette hauteur \(\d+px\)$/);
    const shown = Number(/\((\d+)px\)/.exec((await logo.getAttribute('title'))!)![1]);
    await rig.page.mouse.up();
    expect(await stored()).toBe(String(shown));
    expect(await rig.page.locator(`${list} .logo-live`).textContent()).toBe(`${shown}px`);
    expect(await logo.getAttribute('title')).toBe('Attrape le logo pour choisir où commence la prochaine réponse');
    await expect.poll(() => rig.page.locator(`${list} .logo-live`).count(), { timeout: 3_000 }).toBe(0);
  });
});
