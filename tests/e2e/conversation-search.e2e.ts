// The history search through the real executable: a new user's first search answers an empty
// list, and conversations whose index jobs were still waiting when the app stopped are all found
// after the next start.
import { afterAll, describe, expect, it } from 'vitest';
import { callCommand, startApp, type RunningApp } from './harness';

describe('conversation search across a stop', () => {
  const apps: RunningApp[] = [];
  afterAll(async () => {
    for (const app of apps.reverse()) await app.stop();
  });

  it('answers an empty list at first, then finds every conversation saved before a stop', { timeout: 180_000 }, async () => {
    const first = await startApp();
    const search = async (app: RunningApp) => {
      const r = await callCommand(app, 'conv_search', { query: 'orage', maxResults: 100 });
      expect(r.status).toBe(200);
      return (await r.json()) as { results: { convId: string }[]; indexRebuilding?: boolean };
    };
    expect((await search(first)).results).toEqual([]);

    // Jobs wait a minute before they run: the stop below comes while they are all pending.
    expect((await callCommand(first, 'fts_set_coalesce_ms', { ms: 60_000 })).status).toBe(200);
    const ids = Array.from({ length: 40 }, (_, i) => `orage-${i}`);
    for (const convId of ids) {
      const body = { version: 4, convId, title: `Orage ${convId}`, messages: [{ id: 1, type: 'user', content: 'un orage passe' }], messageIndex: 1, savedAt: 1 };
      const r = await callCommand(first, 'conv_save', { convId, payload: JSON.stringify(body), meta: null });
      expect(r.status, await r.clone().text()).toBe(200);
    }
    const exited = new Promise((done) => first.proc.once('exit', done));
    first.proc.kill('SIGTERM');
    await exited;

    const second = await startApp({}, { home: first.home });
    apps.push(second);
    let found: string[] = [];
    await expect
      .poll(
        async () => {
          const answer = await search(second);
          found = [...new Set(answer.results.map((h) => h.convId))].sort();
          return answer.indexRebuilding !== true && found.length === ids.length;
        },
        { timeout: 90_000, interval: 250 },
      )
      .toBe(true);
    expect(found).toEqual([...ids].sort());
  });
});
