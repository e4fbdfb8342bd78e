// The real page driven as a user drives an agent tab: a project opened in the tab, messages
// typed and sent, tool approvals answered; and the model's scripted replies for the stand-in.
import type { Browser, Page } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { callCommand, openMainWindow, type RunningApp } from './harness';
import { sseChunks, textReplyEvents, toolUseEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

export const KEY = 'zk-e2e-cle';

/** The maker key is there before the application starts, as a signed-in user's is. */
export function writeMakerKey(home: string, key = KEY): void {
  mkdirSync(join(home, '.kelvra'), { recursive: true });
  writeFileSync(join(home, '.kelvra', 'desktop_api_key'), `${key}\n`);
}

/**
 * The key dialog of a signed-out home, answered with `key` at the first send that opens it; the
 * back end keeps the key, so later sends of the application go without it.
 */
export function keyGivenOnce(key = KEY): (page: Page) => Promise<void> {
  let given = false;
  return async (page) => {
    if (given) return;
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor({ timeout: 15_000 });
    await dialog.getByLabel("J'ai déjà une clé API").fill(key);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    given = true;
  };
}

export function toolCallChunks(id: string, name: string, input: object): string[] {
  return sseChunks([
    { type: 'message_start', message: { id: 'msg_' + id, model: 'stand-in' } },
    ...toolUseEvents(id, name, [JSON.stringify(input)]),
    { type: 'message_delta', delta: { stop_reason: 'tool_use' } },
    { type: 'message_stop' },
  ]);
}

/** The text of a tool result's content, nested blocks included. */
/** A merge gate of the repair workflow, as the model poses it through ask_user; the request comes from the fix log. */
export const MERGE_GATE = {
  branch: 'is/3-clics-perdus-1a2b3c4d',
  id8: '1a2b3c4d',
  title: 'Clics perdus',
  subject: 'Les clics rapides sont perdus',
  reformulation: Array.from({ length: 30 }, (_, i) => `mot${i}`).join(' '),
  request: 'remplacée par le fixlog',
  bug: 'Clics perdus — le bouton ignore les clics rapides pendant le chargement',
  fix: 'Clics gardés — la file garde chaque clic jusqu’à la fin du chargement',
};

export const textOf = (content: any): string => (typeof content === 'string' ? content : content.map((b: any) => b.text ?? (Array.isArray(b.content) ? textOf(b.content) : b.content ?? '')).join('\n'));

/** The last user message of a chat request, its history delta resolved. */
export const lastUserContent = (r: { full: any; json: any }) => (r.full ?? r.json).messages.at(-1).content;

export interface AgentTab {
  page: Page;
  tabId: string;
  send(text: string): Promise<void>;
  /** Enters the API key when the first send asks for it. */
  enterKey(): Promise<void>;
  /** The key was entered in this page. */
  keyEntered: boolean;
  /** Answers the next approval card with "Autoriser". */
  allow(): Promise<void>;
  /** Opens the project in the tab; unless `grant` is false, its folder is granted beforehand, as the consent card's "Dossier" would. */
  openProject(path: string, grant?: boolean): Promise<void>;
}

export async function openAgentTab(app: RunningApp, browser: Browser): Promise<AgentTab> {
  const page = await browser.newPage();
  await openMainWindow(page, app);
  const tabId = (await page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id'))!;
  const tab: AgentTab = {
    page,
    tabId,
    keyEntered: false,
    async send(text) {
      await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
      await page.getByRole('button', { name: 'Envoyer' }).click();
    },
    async enterKey() {
      const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
      await dialog.waitFor();
      await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
      await dialog.getByRole('button', { name: 'Enregistrer' }).click();
      tab.keyEntered = true;
    },
    async allow() {
      const approval = page.getByRole('group', { name: "Décision d'autorisation" });
      await approval.waitFor({ timeout: 30_000 });
      // The next call's approval may take this bar's place at once: wait for this call's to go.
      const callId = await approval.getAttribute('data-call-id');
      await approval.getByRole('button', { name: 'Autoriser' }).click();
      await page.locator(`[role="group"][aria-label="Décision d'autorisation"][data-call-id="${callId}"]`).waitFor({ state: 'detached', timeout: 15_000 });
    },
    openProject: (path, grant = true) => openProjectIn(page, app, tabId, path, grant),
  };
  return tab;
}

/**
 * Sends one message whose model turn makes the given tool calls in order, answers `approvals`
 * approval cards, then waits for `final`; answers the last user content of each request that
 * followed a call (the result of call i travels in request i + 1).
 */
export async function scriptedTurn(
  api: MakerApiStandIn,
  tab: AgentTab,
  text: string,
  calls: Array<[string, object]>,
  final: string,
  approvals: number,
): Promise<any[][]> {
  calls.forEach(([name, input], i) => api.queue('/ai/proxy', { chunks: toolCallChunks(`toolu_${Date.now()}_${i}`, name, input) }));
  api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([final])) });
  const before = api.chatRequests().length;
  await tab.send(text);
  if (!tab.keyEntered) await tab.enterKey();
  for (let i = 0; i < approvals; i++) await tab.allow();
  try {
    await expect.poll(() => tab.page.locator('.message-assistant').last().textContent(), { timeout: 60_000 }).toContain(final);
  } catch (err) {
    console.log('[e2e] state', await tab.page.locator('.chat-view').getAttribute('data-chat-state'), api.chatRequests().length - before);
    console.log('[e2e] transcript', (await tab.page.locator('.chat-view').textContent())?.slice(-1500));
    throw err;
  }
  await expect.poll(() => tab.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');
  // The conversation's title request may fall inside the turn: it is not part of it.
  const sent = api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
  expect(sent).toHaveLength(calls.length + 1);
  return sent.slice(1).map((r) => lastUserContent(r) as any[]);
}

/** Opens `path` as the project of tab `tabId`, as the project picker does, and waits until the page has opened it. */
async function openProjectPath(page: Page, path: string, tabId: string | null): Promise<void> {
  await page.evaluate(
    ([p, id]) =>
      new Promise<unknown>((resolve) => {
        window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
        window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path: p, tabId: id } }));
      }),
    [path, tabId] as const,
  );
}

/** The same in the active tab of `page`, the folder not granted. */
export async function openProjectInActiveTab(page: Page, path: string): Promise<void> {
  await openProjectPath(page, path, await page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id'));
}

/** Opens `path` in the tab; unless `grant` is false, its folder is granted as the consent card's "Dossier" would. */
export async function openProjectIn(page: Page, app: RunningApp, tabId: string, path: string, grant = true): Promise<void> {
  await openProjectPath(page, path + '/', tabId);
  if (!grant) return;
  const granted = await callCommand(app, 'fs_permissions_grant', { input: { project_path: path, target_path: path, kind: 'dir' } });
  if (granted.status !== 200) throw new Error(`grant failed: ${await granted.text()}`);
}
