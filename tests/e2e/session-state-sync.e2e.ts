// A conversation's session state kept in every window that shows it, through the real back end:
// an update sent over the IPC reaches the main window and a chat window, a clear empties both,
// and a final title renames the conversation once, a reload included.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, pageBooted } from './harness';
import { openAgentTab, type AgentTab } from './agentPage';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { appRig } from './rigs';

const EMPTY = 'Aucun session_state pour l’onglet actif.';

describe('session state kept in every window of a conversation', () => {
  // Every page counts the renames it announces, from its first script on.
  const rig = appRig({
    browser: {
      eachPage: (p) =>
        p.addInitScript(() => {
          (window as any).__renamed = [];
          window.addEventListener('zentrova:conv-renamed', (e) => (window as any).__renamed.push((e as CustomEvent).detail?.title));
        }),
    },
  });
  let main: AgentTab;
  let chat: Page;
  let convId: string;

  const folder = () => join(rig.app.dataDir, 'conversations');
  const stored = () => {
    const names = existsSync(folder()) ? readdirSync(folder()).filter((n) => n.startsWith('conv__') && n.endsWith('.json')) : [];
    return names.length ? JSON.parse(readFileSync(join(folder(), names[0]!), 'utf8')) : null;
  };
  const panelText = (page: Page) => page.getByRole('complementary', { name: 'Panneau latéral' }).locator('.session-state-panel').textContent();
  async function openSessionPanel(page: Page): Promise<void> {
    await page.keyboard.press('Control+Shift+P');
    const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
    await aside.getByRole('tab', { name: 'Session' }).click();
    await aside.locator('.session-state-panel').waitFor();
  }
  async function update(op: object): Promise<void> {
    const reply = await callCommand(rig.app, 'session_state_update', { convId, op });
    expect(reply.ok).toBe(true);
    expect((await reply.json()).is_error).toBe(false);
  }
  const renames = (page: Page) => page.evaluate(() => (window as any).__renamed as string[]);

  it('shows an update in every window of the conversation, and a clear empties them', async () => {
    main = await openAgentTab(rig.app, rig.browser);
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bien reçu.'])) });
    await main.send('Prépare le budget');
    await main.enterKey();
    // The reply is saved as it streams: the other window opens the conversation once it holds the whole text.
    await expect.poll(() => JSON.stringify(stored()?.messages ?? []), { timeout: 20_000 }).toContain('Bien reçu.');
    convId = stored().convId;

    // A chat window of the same page, opened on the conversation.
    chat = await rig.browser.newPage();
    await chat.goto(rig.app.endpoint.windows.main!.replace('zvl=main', 'zvl=conv-e2e'));
    await pageBooted(chat);
    await chat.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await expect.poll(() => chat.locator('.chat-workspace [data-tab-active="true"] .message-assistant').textContent(), { timeout: 15_000 }).toContain('Bien reçu.');
    for (const page of [main.page, chat]) await openSessionPanel(page);

    await update({ operation: 'set_field', field: 'nom', value: 'Budget 2027' });
    for (const page of [main.page, chat]) await expect.poll(() => panelText(page), { timeout: 10_000 }).toContain('Budget 2027');

    const cleared = await callCommand(rig.app, 'session_state_clear', { convId });
    expect(cleared.ok).toBe(true);
    for (const page of [main.page, chat]) await expect.poll(() => panelText(page), { timeout: 10_000 }).toContain(EMPTY);
  });

  it('wraps a 3,000-character word inside the panel and shows a direction override as a mark', async () => {
    await update({ operation: 'set_field', field: 'sujet', value: 'mot'.repeat(1000) + ' fichier\u202etxt.exe' });
    const panel = main.page.getByRole('complementary', { name: 'Panneau latéral' }).locator('.session-state-panel');
    await expect.poll(() => panel.textContent(), { timeout: 10_000 }).toContain('fichier⟨RLO⟩txt.exe');
    expect(await panel.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(1);
    // The twin: an ordinary subject shows as written.
    await update({ operation: 'set_field', field: 'sujet', value: 'Budget 2027 — révision' });
    await expect.poll(() => panel.textContent(), { timeout: 10_000 }).toContain('Budget 2027 — révision');
  });

  it('renames the conversation to its final title once, and not again after a reload', async () => {
    await update({ operation: 'set_field', field: 'done_title', value: 'Budget final' });
    await expect.poll(() => stored()?.title, { timeout: 15_000 }).toBe('Budget final');
    expect(stored().titleSource).toBe('terminal');
    expect((await renames(main.page)).filter((t) => t === 'Budget final')).toHaveLength(1);

    await update({ operation: 'set_field', field: 'nom', value: 'Après la fin' });
    await chat.close();
    await main.page.getByRole('button', { name: 'Fermer le panneau' }).click();
    await main.page.reload();
    await pageBooted(main.page);
    await openSessionPanel(main.page);
    // The document read on load has been applied once its name shows: the final title with it.
    await expect.poll(() => panelText(main.page), { timeout: 15_000 }).toContain('Après la fin');
    expect(await renames(main.page)).toEqual([]);
    expect(stored().title).toBe('Budget final');
  });
});
