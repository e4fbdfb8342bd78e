// The real page driven as a user drives an agent tab: a project opened in the tab, messages
// typed and sent, tool approvals answered; and the model's scripted replies for the stand-in.
import type { Browser, Page } from 'playwright-core';
import { callCommand, type RunningApp } from './harness';
import { sseChunks, toolUseEvents } from '../standins/maker-api/server.mjs';

export const KEY = 'zk-e2e-cle';

export function toolCallChunks(id: string, name: string, input: object): string[] {
  return sseChunks([
    { type: 'message_start', message: { id: 'msg_' + id, model: 'stand-in' } },
    ...toolUseEvents(id, name, [JSON.stringify(input)]),
    { type: 'message_delta', delta: { stop_reason: 'tool_use' } },
    { type: 'message_stop' },
  ]);
}

/** The last user message of a chat request, its history delta resolved. */
export const lastUserContent = (r: { full: any; json: any }) => (r.full ?? r.json).messages.at(-1).content;

export interface AgentTab {
  page: Page;
  tabId: string;
  send(text: string): Promise<void>;
  /** Enters the API key when the first send asks for it. */
  enterKey(): Promise<void>;
  /** Answers the next approval card with "Autoriser". */
  allow(): Promise<void>;
  openProject(path: string): Promise<void>;
}

export async function openAgentTab(app: RunningApp, browser: Browser): Promise<AgentTab> {
  const page = await browser.newPage();
  await page.goto(app.endpoint.windows.main);
  await page.locator('[aria-label="Zone de saisie chat"] textarea').waitFor({ timeout: 15_000 });
  const tabId = (await page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id'))!;
  return {
    page,
    tabId,
    async send(text) {
      await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
      await page.getByRole('button', { name: 'Envoyer' }).click();
    },
    async enterKey() {
      const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
      await dialog.waitFor();
      await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
      await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    },
    async allow() {
      const approval = page.getByRole('group', { name: "Décision d'autorisation" });
      await approval.waitFor({ timeout: 15_000 });
      await approval.getByRole('button', { name: 'Autoriser' }).click();
      await approval.waitFor({ state: 'detached', timeout: 15_000 });
    },
    openProject: (path) => openProjectIn(page, app, tabId, path),
  };
}

/** Opens a project folder in a tab and grants it, as the consent card's "whole folder" answer would. */
export async function openProjectIn(page: Page, app: RunningApp, tabId: string, path: string): Promise<void> {
  await page.evaluate(
    ([p, id]) =>
      new Promise<unknown>((resolve) => {
        window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
        window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path: p, tabId: id } }));
      }),
    [path + '/', tabId],
  );
  const grant = await callCommand(app, 'fs_permissions_grant', { input: { project_path: path, target_path: path, kind: 'dir' } });
  if (grant.status !== 200) throw new Error(`grant failed: ${await grant.text()}`);
}
