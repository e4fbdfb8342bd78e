// Long lists for the transcript's cards and the side panel, shared by the browser tests and the
// page benchmark: a conversation saved through the real back end, a round of finished tool calls,
// a session state of many to-dos, and the "Afficher la suite" presses that reach a list's end.
import type { Locator, Page } from 'playwright-core';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, type RunningApp } from './harness';

/** Saves the conversation through `conv_save`, as the page does, its messages ten minutes old. */
export async function saveConversation(app: RunningApp, convId: string, messages: object[], { title = convId, at = Date.now() - 10 * 60_000 } = {}): Promise<void> {
  const body = { version: 4, convId, title, messages, messageIndex: messages.length, savedAt: at, model: 'claude-sonnet-4-5' };
  const meta = { convId, title, messageIndex: messages.length, messageCount: messages.length, savedAt: at, lastMessageAt: at };
  const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
  if (!res.ok) throw new Error(`conv_save ${convId}: ${await res.text()}`);
}

/** A question, one sentence, then the finished calls reading the given paths (tool ids t0, t1…). */
export const toolRound = (paths: string[]) => [
  { id: 1, type: 'user', content: 'Lis les fichiers', receivedAt: 1 },
  { id: 2, type: 'assistant', content: 'Je lis les fichiers.', receivedAt: 2 },
  ...paths.map((path, i) => ({
    id: 3 + i,
    type: 'tool',
    content: '',
    receivedAt: 3 + i,
    toolEvent: { id: `t${i}`, name: 'read_file', status: 'success', input: { path }, result: 'lu', durationMs: 5 },
  })),
];

/** The paths of a round of `count` reads, whose line summaries are "f0.txt"… */
export const readPaths = (count: number) => Array.from({ length: count }, (_, i) => `/p/f${i}.txt`);

/** A greeting and its answer, and a document of `count` to-dos ("todo 0"…, one in three done) for the conversation. */
export async function saveTodoConversation(app: RunningApp, convId: string, count: number): Promise<void> {
  await saveConversation(app, convId, [
    { id: 1, type: 'user', content: 'Bonjour', receivedAt: 1 },
    { id: 2, type: 'assistant', content: 'Bonjour.', receivedAt: 2 },
  ]);
  await storeTodos(app, convId, count);
}

/** Stores a document of `count` to-dos for the conversation: one update through the back end, then its file rewritten. */
export async function storeTodos(app: RunningApp, convId: string, count: number): Promise<void> {
  const reply = await callCommand(app, 'session_state_update', { convId, op: { operation: 'add_todo', text: 'todo 0' } });
  if (!reply.ok) throw new Error(`session_state_update: ${await reply.text()}`);
  // Only the session-state folder: the rest of the data folder changes under a running app (the
  // search index's journal files come and go).
  const folder = join(app.dataDir, 'session_state');
  const file = readdirSync(folder, { withFileTypes: true })
    .filter((e) => e.isFile() && e.name.endsWith('.json'))
    .map((e) => join(folder, e.name))
    .find((f) => readFileSync(f, 'utf8').includes(convId));
  if (!file) throw new Error(`no session state file for ${convId}`);
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  doc.todo = Array.from({ length: count }, (_, i) => ({ text: `todo ${i}`, done: i % 3 === 0 }));
  writeFileSync(file, JSON.stringify(doc));
}

/** Presses "Afficher la suite" in `scope` until it is gone; how many presses it took. */
export async function showAll(scope: Locator): Promise<number> {
  // Found by its class: a query by role and name computes the accessible name of every button of
  // the long list, on the page's own thread, where it would count among the page's long tasks.
  const more = scope.locator('button.show-more', { hasText: /^Afficher la suite/ });
  let presses = 0;
  while ((await more.count()) > 0) {
    await more.click();
    presses += 1;
    if (presses > 100) throw new Error('the list never ends');
  }
  return presses;
}

/** The side bar's session-state panel, opened if it is not showing. */
export async function openSessionPanel(page: Page): Promise<Locator> {
  const aside = page.getByRole('complementary', { name: 'Panneau latéral' });
  if (!(await aside.locator('.session-state-panel').isVisible())) {
    await page.keyboard.press('Control+Shift+P');
    await aside.getByRole('tab', { name: 'Session' }).click();
  }
  return aside;
}
