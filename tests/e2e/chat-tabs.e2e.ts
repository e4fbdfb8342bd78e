// Two chat tabs of the real page streaming at once: each reply lands in its own conversation
// whichever tab is shown, a message sent while a turn runs waits in the queue and goes when the
// turn ends, and a self-wake of a conversation that handed over is dropped with its notice. The
// maker key comes from the back end's key file.
import { describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { KEY, lastUserContent } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { pageRig } from './rigs';

const active = '.chat-workspace [data-tab-active="true"]';

describe('two chat tabs streaming in the real page', () => {

  /** A reply whose first words stream at once and the rest when released. */
  function heldReply(first: string, rest: string): () => void {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const [start, block, delta, ...tail] = sseChunks(textReplyEvents([first, rest]));
    rig.api.queue('/ai/proxy', { chunks: [start!, block!, delta!, { data: tail.join(''), waitFor: held }] });
    return release;
  }
  async function send(text: string): Promise<void> {
    const field = rig.page.locator(`${active} [aria-label="Zone de saisie chat"] textarea`);
    await field.fill(text);
    await field.press('Enter');
  }
  const tabIds = () => rig.page.locator('.tab-card').evaluateAll((els) => els.map((e) => e.getAttribute('data-tab-id')!));
  const show = async (tabId: string) => {
    await rig.page.locator(`.tab-card[data-tab-id="${tabId}"]`).click();
    await expect.poll(() => rig.page.locator(`.tab-mount[data-tab-id="${tabId}"]`).getAttribute('data-tab-active')).toBe('true');
  };
  const stateOf = (tabId: string) => rig.page.locator(`.tab-mount[data-tab-id="${tabId}"] .chat-view`).getAttribute('data-chat-state');
  const conversations = () => {
    const folder = join(rig.app.dataDir, 'conversations');
    if (!existsSync(folder)) return [];
    return readdirSync(folder)
      .filter((n) => n.startsWith('conv__') && n.endsWith('.json'))
      .map((n) => JSON.parse(readFileSync(join(folder, n), 'utf8')))
      .map((c) => c.messages.filter((m: any) => m.type === 'user' || m.type === 'assistant').map((m: any) => m.content))
      .sort((a: string[], b: string[]) => a[0]!.localeCompare(b[0]!));
  };
  const parkEvents = (name: string) => {
    const journal = join(rig.app.home, '.kelvra', 'park-events.jsonl');
    if (!existsSync(journal)) return [];
    return readFileSync(journal, 'utf8')
      .split('\n')
      .filter((l) => l.includes(`"${name}"`))
      .map((l) => JSON.parse(l))
      .filter((e) => e.event === name);
  };

  const chats = () => rig.api.requests.filter((r) => r.path === '/ai/proxy');
  const rig = pageRig({
      viewport: { width: 1280, height: 800 },
      beforeOpen: (started) => {
        mkdirSync(join(started.home, '.kelvra'), { recursive: true });
        writeFileSync(join(started.home, '.kelvra', 'desktop_api_key'), `  ${KEY}\n`);
      },
    });

  it('keeps each reply in its own conversation across a switch mid-stream, and sends a queued message when the turn ends', async () => {
    const releaseA = heldReply('Réponse A, ', 'fin A.');
    await send('Question A');
    await expect.poll(() => rig.page.locator(`${active} .message-assistant.streaming`).textContent(), { timeout: 20_000 }).toContain('Réponse A,');
    // The key came from the key file, trimmed.
    expect(rig.api.requests.find((r) => r.path === '/ai/proxy')!.headers.authorization).toBe(`Bearer ${KEY}`);

    // While A streams, a second message waits in A's queue.
    await send('Question A bis');
    await expect.poll(() => rig.page.getByRole('list', { name: "Messages en attente d'envoi" }).locator('[data-queued-id]').count()).toBe(1);
    const tabA = (await rig.page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id'))!;

    await rig.page.getByRole('button', { name: 'Nouvel onglet' }).first().click();
    await expect.poll(async () => (await tabIds()).length).toBe(2);
    const tabB = (await tabIds()).find((id) => id !== tabA)!;
    await expect.poll(() => rig.page.locator(`.tab-mount[data-tab-id="${tabB}"]`).getAttribute('data-tab-active')).toBe('true');
    const releaseB = heldReply('Réponse B, ', 'fin B.');
    await send('Question B');
    await expect.poll(() => rig.page.locator(`${active} .message-assistant.streaming`).textContent(), { timeout: 20_000 }).toContain('Réponse B,');

    // A ends while B is shown; its queued message goes and its answer comes.
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Réponse A bis.'])) });
    releaseA();
    await expect.poll(() => stateOf(tabA), { timeout: 20_000 }).toBe('idle');
    await expect.poll(() => chats().filter((r) => String(lastUserContent(r)).includes('Question A bis')).length, { timeout: 20_000 }).toBe(1);
    await show(tabA);
    await expect.poll(() => rig.page.locator(`${active} .message-assistant`).last().textContent(), { timeout: 20_000 }).toContain('Réponse A bis.');
    expect(await stateOf(tabB)).toBe('streaming');
    releaseB();
    await expect.poll(() => stateOf(tabB), { timeout: 20_000 }).toBe('idle');

    await expect.poll(conversations, { timeout: 20_000 }).toEqual([
      ['Question A', 'Réponse A, fin A.', 'Question A bis', 'Réponse A bis.'],
      ['Question B', 'Réponse B, fin B.'],
    ]);
    // The queue's changes are journalled: one waiting message, then none.
    await expect.poll(() => parkEvents('chat_queue').some((e) => e.queued_send_count === 1), { timeout: 15_000 }).toBe(true);
    const sent = parkEvents('turn_origin').filter((e) => e.origin === 'queued_send');
    expect(sent).toHaveLength(1);
  });

  it('drops a self-wake of a conversation that handed over, with the notice naming its successor', async () => {
    const folder = join(rig.app.dataDir, 'conversations');
    const source = readdirSync(folder)
      .filter((n) => n.startsWith('conv__') && n.endsWith('.json'))
      .map((n) => JSON.parse(readFileSync(join(folder, n), 'utf8')))
      .find((c) => c.messages[0]?.content === 'Question A')!.convId as string;
    const copied = await callCommand(rig.app, 'session_state_copy_to', { fromConvId: source, toConvId: 'conv-suite-a', handover: true });
    expect((await copied.json()).is_error).toBe(false);
    await rig.page.evaluate(
      (convId) => window.dispatchEvent(new CustomEvent('zentrova:self-wake', { detail: { convId, wakeId: 'wake-e2e-1', reason: 'relire le journal', kind: 'delay' } })),
      source,
    );
    const list = rig.page.locator(`${active} .message-list`);
    // Drawn as a folded wake-up line: its kind, then the text after the first " : ".
    await expect.poll(() => list.textContent(), { timeout: 15_000 }).toContain('⏰ **Réveil abandonné**');
    expect(await list.textContent()).toContain('Le travail se poursuit dans la conversation successeure `conv-suite-a`.');
    const stored = () =>
      readdirSync(folder)
        .map((n) => (n.startsWith('conv__') && n.endsWith('.json') ? JSON.parse(readFileSync(join(folder, n), 'utf8')) : null))
        .find((c) => c?.convId === source)
        ?.messages.map((m: { content?: string }) => m.content ?? '') as string[] | undefined;
    await expect
      .poll(() => stored()?.some((t) => t.startsWith('⏰ **Réveil abandonné** — relire le journal\n\nCette conversation a passé la main')), { timeout: 15_000 })
      .toBe(true);
    await expect.poll(() => parkEvents('chat_queue').some((e) => e.action === 'self_wake_dropped_done' && e.successor_conv === 'conv-suite-a'), { timeout: 15_000 }).toBe(true);
    // The dropped wake asks nothing of the model.
    expect(rig.api.requests.filter((r) => r.path === '/ai/proxy')).toHaveLength(3);
  });
});
