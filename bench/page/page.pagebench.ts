// The longest main-thread task (the browser's own `longtask` entries) the real page takes for
// each large input, in headless Chromium against the real executable: the goal is 200 ms each.
// Prints one line per input; a missed goal is reported, not failed.
import { mkdirSync, openSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { callCommand, launchBrowser, openMainWindow, startApp, startMakerApiAtBase, type RunningApp } from '../../tests/e2e/harness';
import { lastUserContent, textOf, toolCallChunks, writeMakerKey } from '../../tests/e2e/agentPage';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../../tests/standins/maker-api/server.mjs';
import { writeConversations, type StoredConversation } from '../../tests/e2e/storeFiles';
import { openSessionPanel, readPaths, saveConversation, saveTodoConversation, showAll, toolRound } from '../../tests/e2e/cardLists';

const GOAL_MS = 200;
const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
const rows: Array<{ input: string; longest: number | null; note?: string }> = [];

const nested = (runs: number) => '*a '.repeat(runs / 2) + 'x' + ' b*'.repeat(runs / 2);
// Prose that never repeats itself: the page stops a reply that loops on one passage.
const WORDS = 'budget client facture tableau marge trimestre analyse projet équipe rapport vente stock délai contrat devis réunion objectif risque plan coût données mesure écart prévision tendance semaine région produit service qualité revue'.split(' ');
let seed = 7;
const word = () => WORDS[(seed = (seed * 1103515245 + 12345) % 2147483648) % WORDS.length]!;
const sentence = (i: number, j: number) => `Le ${word()} ${i}.${j} suit le ${word()} et la ${word()} ${j * 7 + i}.`;
const formatted = (bytes: number) => {
  const parts: string[] = [];
  for (let i = 0, size = 0; size < bytes; i++) {
    const part =
      i % 7 === 3
        ? '```js\n' + Array.from({ length: 12 }, (_, j) => `const v${i}_${j} = compute(${i}, ${j}, "${word()}");`).join('\n') + '\n```'
        : i % 7 === 5
          ? '| a | b |\n|---|---|\n' + Array.from({ length: 8 }, (_, j) => `| ${word()} ${j} | **${i * 8 + j}** |`).join('\n')
          : `## Partie ${i}\n\nUn paragraphe avec du **${word()}**, du *${word()}*, \`${word()}\` et [un lien](https://example.com/${i}). ` +
            Array.from({ length: 12 }, (_, j) => sentence(i, j)).join(' ');
    parts.push(part);
    size += part.length + 2;
  }
  return parts.join('\n\n');
};
const REPLY_240 = formatted(240 * 1024);
const REPLY_500 = formatted(500 * 1024);
const EMPHASIS_60 = Array.from({ length: 20 }, () => nested(998)).join('\n\n');
const CODE_100K = '```\n' + Array.from({ length: 100_000 }, (_, i) => String(i % 10)).join('\n') + '\n```';
const LARGE_HISTORY = 100_000 - 1;

const PRICES = { input: 3e-6, cached_input: 3e-7, output: 1.5e-5 };
/** A reply's usage and what comes with it: the context grows round after round. */
const replyFigures = (k: number) => {
  const usage = { tok_in: 1200 + (k % 50) * 10, tok_cr: 4000 + k * 30, tok_cw: 300 + (k % 7) * 40, tok_out: 200 + (k % 13) * 25 };
  return {
    usage,
    prices: PRICES,
    costUsd: usage.tok_in * PRICES.input + usage.tok_cr * PRICES.cached_input + usage.tok_cw * PRICES.input + usage.tok_out * PRICES.output,
    modelUsed: 'claude-sonnet-4',
    transportUsed: 'sse',
    contextLimit: 1_000_000,
    roundDurationMs: 2000 + (k % 11) * 150,
    roundLatency: { side: 'client', totalMs: 2000 + (k % 11) * 150, ttfcStatus: 'measured', ttfcMs: 600, streamingMs: 1400 + (k % 11) * 150, transport: 'sse' },
    payloadBreakdown: { system: 3000, tools: 1200, history: 1000 + k * 30 },
  };
};

/** A hundred thousand conversations of two messages, one of which holds 5,000. */
function* largeStore(): Generator<StoredConversation> {
  for (let i = 0; i < LARGE_HISTORY; i++) {
    const at = T0 - i * 60_000;
    const messages = [
      { id: 1, type: 'user', content: `Question ${i}`, receivedAt: at - 1000 },
      { id: 2, type: 'assistant', content: `Réponse ${i}`, receivedAt: at },
    ];
    yield { convId: `bench_large_${i}`, title: `Conversation ${i}`, messages, savedAt: at };
  }
  const messages = Array.from({ length: 5000 }, (_, k) => ({
    id: k + 1,
    type: k % 2 ? 'assistant' : 'user',
    content: k % 2 ? `Réponse ${k + 1}\n\n- un **point**\n- un *écart* de \`${k}\`\n\n${sentence(k, 1)} ${sentence(k, 2)}` : `Question ${k + 1}`,
    receivedAt: T0 + k * 1000,
    // Every reply carries its round's figures, as the page records them when the usage arrives.
    ...(k % 2 ? replyFigures(k) : {}),
  }));
  yield { convId: 'bench_5000', title: 'Cinq mille messages', messages, savedAt: T0 + 5000 * 1000 };
}

const saveConv = (app: RunningApp, convId: string, title: string, reply: string, at = T0): Promise<void> =>
  saveConversation(
    app,
    convId,
    [
      { id: 1, type: 'user', content: 'Question', receivedAt: at - 1000 },
      { id: 2, type: 'assistant', content: reply, receivedAt: at },
    ],
    { title, at },
  );

/** A CSV of about `bytes`, written in pieces. */
function writeCsv(path: string, bytes: number): void {
  const fd = openSync(path, 'w');
  writeSync(fd, 'id,date,client,montant,statut\n');
  const block = Array.from({ length: 1000 }, (_, i) => `${i},2026-01-${String((i % 28) + 1).padStart(2, '0')},Client ${i % 97},${(i * 13.7).toFixed(2)},payé`).join('\n') + '\n';
  for (let written = 0; written < bytes; written += block.length) writeSync(fd, block);
  closeSync(fd);
}

// Every long task the page has seen since the last reset.
const WATCH = () => {
  const w = window as unknown as { __zvLongest: number };
  w.__zvLongest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__zvLongest = Math.max(w.__zvLongest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
};

/** Measures `run`, which may say what the page showed at the end. */
async function measure(page: Page, input: string, run: () => Promise<string | void>): Promise<void> {
  process.stdout.write(`… ${input}\n`);
  await page.evaluate(() => ((window as unknown as { __zvLongest: number }).__zvLongest = 0));
  try {
    const shown = await run();
    // Tasks still running when the input settled count too.
    await page.waitForTimeout(500);
    rows.push({ input, longest: await page.evaluate(() => (window as unknown as { __zvLongest: number }).__zvLongest), note: shown || undefined });
  } catch (err) {
    rows.push({ input, longest: null, note: err instanceof Error ? err.message.split('\n')[0] : String(err) });
  }
  process.stdout.write(`   ${rows.at(-1)!.longest === null ? rows.at(-1)!.note : `${Math.round(rows.at(-1)!.longest!)} ms`}\n`);
}

const until = async (what: string, probe: () => Promise<boolean>, ms = 120_000) => {
  const end = Date.now() + ms;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`pas atteint : ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
};

describe('page benchmark', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  const active = '.chat-workspace [data-tab-active="true"] .message-list';

  async function newPage(options: { refuseWorker?: boolean; progressive?: boolean } = {}, on: RunningApp = app): Promise<Page> {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.addInitScript(WATCH);
    if (options.progressive) await page.addInitScript(() => localStorage.setItem('zvd_cssConfig_v1', JSON.stringify({ progressive_markdown: 1 })));
    if (options.refuseWorker) await page.route('**/*render.worker*', (route) => route.abort());
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await openMainWindow(page, on);
    return page;
  }
  async function openConv(page: Page, convId: string) {
    await page.evaluate((id) => window.dispatchEvent(new CustomEvent('zentrova:open-conversation', { detail: { convId: id } })), convId);
    await until(`conversation ${convId}`, async () => (await page.locator(active).getAttribute('data-conv-id')) === convId, 30_000);
    return page.locator(`${active} .message-assistant`).last();
  }

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp({}, { beforeStart: (home) => writeMakerKey(home) });
    await saveConv(app, 'bench_emphasis', 'Emphase', EMPHASIS_60);
    await saveConv(app, 'bench_240', 'Réponse 240 Ko', REPLY_240);
    await saveConv(app, 'bench_code', 'Code 100 000 lignes', CODE_100K);
    const lanes = 16;
    await Promise.all(
      Array.from({ length: lanes }, async (_, lane) => {
        for (let i = lane; i < 10_000; i += lanes) await saveConv(app, `bench_hist_${i}`, `Conversation ${i}`, `Réponse ${i}`, T0 - i * 60_000);
      }),
    );
    const files = join(app.home, 'fichiers');
    mkdirSync(files, { recursive: true });
    writeCsv(join(files, 'ventes-20mo.csv'), 20 * 1024 * 1024);
    writeCsv(join(files, 'ventes-200mo.csv'), 200 * 1024 * 1024);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    const width = Math.max(...rows.map((r) => r.input.length));
    const lines = rows.map((r) =>
      r.longest === null
        ? `${r.input.padEnd(width)}  échec : ${r.note}`
        : `${r.input.padEnd(width)}  tâche la plus longue ${String(Math.round(r.longest)).padStart(5)} ms  objectif ≤ ${GOAL_MS} ms  ${r.longest <= GOAL_MS ? 'tenu' : 'MANQUÉ'}${r.note ? `  (${r.note})` : ''}`,
    );
    process.stdout.write(`\n== page (longest main-thread task)\n${lines.join('\n')}\n`);
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  it('replies with the render worker refused', async () => {
    const page = await newPage({ refuseWorker: true });
    for (const [convId, label] of [['bench_emphasis', '60 Ko d’emphase imbriquée'], ['bench_240', 'réponse de 240 Ko']] as const)
      await measure(page, `worker refusé : ${label}`, async () => {
        const reply = await openConv(page, convId);
        await until('texte affiché tel quel', async () => (await reply.locator('.md-plain-note').count()) > 0);
      });
    await page.close();
  });

  it('copy of a 240 KB reply', async () => {
    const page = await newPage();
    const reply = await openConv(page, 'bench_240');
    await until('réponse mise en forme', async () => (await reply.locator('h2').count()) > 0);
    await measure(page, 'Copier : réponse de 240 Ko', async () => {
      const copy = page.locator(`${active} .footer-copy`);
      await copy.click();
      await until('copiée', async () => (await copy.textContent()) === 'Copié', 30_000);
    });
    await page.close();
  });

  it('streams of 240 KB and 500 KB with progressive Markdown', async () => {
    const page = await newPage({ progressive: true });
    for (const [text, label] of [[REPLY_240, '240 Ko'], [REPLY_500, '500 Ko']] as const) {
      const pieces = text.match(/[\s\S]{1,1000}/g)!;
      api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(pieces)).map((data) => ({ data, delayMs: 20 })) });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:new-conversation')));
      await measure(page, `flux de ${label}, Markdown progressif`, async () => {
        await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(`Écris ${label}`);
        await page.getByRole('button', { name: 'Envoyer' }).click();
        await until('flux commencé', async () => (await page.locator('.chat-view').getAttribute('data-chat-state')) !== 'idle', 30_000);
        await until('flux terminé', async () => (await page.locator('.chat-view').getAttribute('data-chat-state')) === 'idle', 300_000);
        const reply = page.locator(`${active} .message-assistant`).last();
        // Past the size the renderer formats, the finished reply shows as its text.
        await until('réponse affichée', async () => (await reply.locator('h2, .md-plain-note').count()) > 0, 60_000);
      });
    }
    await page.close();
  });

  it('CSV files of 20 MB and 200 MB read by the agent', async () => {
    const page = await newPage();
    for (const name of ['ventes-20mo.csv', 'ventes-200mo.csv']) {
      const path = join(app.home, 'fichiers', name);
      // The drop is the user's consent to the file; the agent's read_file then reads and profiles it.
      await callCommand(app, 'plugin:event|emit', { event: 'shell://drag-drop', payload: { type: 'drop', paths: [path] } });
      const final = `Lu ${name}.`;
      api.queue('/ai/proxy', { chunks: toolCallChunks(`toolu_${name.replace(/\W/g, '')}`, 'read_file', { path }) });
      api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([final])) });
      const before = api.chatRequests().length;
      await measure(page, `read_file : ${name}`, async () => {
        await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(`Lis ${name}`);
        await page.getByRole('button', { name: 'Envoyer' }).click();
        const reply = page.locator(`${active} .message-assistant`).last();
        await until('réponse après la lecture', async () => ((await reply.textContent()) ?? '').includes(final), 300_000);
        const request = api.chatRequests().slice(before).find((r) => JSON.stringify(lastUserContent(r)).includes('tool_result'));
        if (!request) return 'aucun résultat envoyé';
        // What the model was told of the file's size: a failed read must not pass for an empty table.
        const text = textOf(lastUserContent(request)).replace(/\s+/g, ' ');
        const shape = /[\d\s\u202f]+ lignes × \d+ colonnes/.exec(text)?.[0]?.trim();
        return `résultat : ${shape ?? text.slice(0, 90)}`;
      });
    }
    await page.close();
  });

  it('the history panel over 10,000 conversations', async () => {
    const page = await newPage();
    await measure(page, 'historique : 10 000 conversations', async () => {
      await page.getByRole('button', { name: 'Historique' }).click();
      const history = page.getByRole('dialog', { name: 'Historique conversations' });
      await until('lignes affichées', async () => (await history.locator('.history-row').count()) > 10);
    });
    await page.close();
  });

  it('a 10 MB stored reply opened', async () => {
    // A log of 200,000 lines: past the size formatted, shown as it is, its head laid out first.
    const log = Array.from({ length: 200_000 }, (_, i) => `Ligne ${i} du journal : ${word()} ${word()} ${word()}.`).join('\n');
    await saveConv(app, 'bench_10mb', 'Réponse de 10 Mo', log.padEnd(10 * 1024 * 1024, '.'));
    const page = await newPage();
    await measure(page, 'réponse enregistrée de 10 Mo ouverte', async () => {
      const reply = await openConv(page, 'bench_10mb');
      await until('texte affiché tel quel', async () => (await reply.locator('.md-plain-note').count()) > 0, 60_000);
    });
    await page.close();
  });

  it('a history of 100,000 conversations and a conversation of 5,000 messages', async () => {
    // A store of its own, written as the store writes its files: the other rows keep theirs.
    const large = await startApp({}, {
      beforeStart: (home) => {
        writeMakerKey(home);
        writeConversations(home, largeStore());
      },
    });
    try {
      const page = await newPage({}, large);
      const history = page.getByRole('dialog', { name: 'Historique conversations' });
      const counted = async () => (await history.locator('.history-section h3 .count').allTextContents()).reduce((n, t) => n + Number(t), 0);
      await measure(page, 'historique : 100 000 conversations, ouverture', async () => {
        await page.getByRole('button', { name: 'Historique' }).click();
        await until('lignes affichées', async () => (await history.locator('.history-row').count()) > 10);
        await until('toutes groupées', async () => (await counted()) === LARGE_HISTORY + 1);
      });
      await measure(page, 'historique : 100 000 conversations, défilement', async () => {
        const list = history.locator('.history-list');
        for (const at of [0.25, 0.5, 0.75, 1, 0.1, 0]) {
          await list.evaluate((el, f) => (el.scrollTop = (el.scrollHeight - el.clientHeight) * f), at);
          await page.waitForTimeout(100);
        }
      });
      await page.keyboard.press('Escape');
      await measure(page, 'conversation de 5 000 messages ouverte', async () => {
        await openConv(page, 'bench_5000');
        await until('dernier message', async () => (await page.locator(`${active} .message[data-msg-id="5000"]`).count()) === 1);
        // Its first save after the opening comes within the settling time.
        await page.waitForTimeout(1000);
      });
      await measure(page, 'conversation de 5 000 messages, jusqu’au premier', async () => {
        const list = page.locator(active);
        await until('premier message', async () => {
          await list.evaluate((el) => (el.scrollTop = 0));
          return (await page.locator(`${active} .message[data-msg-id="1"]`).count()) === 1;
        });
      });
      await page.close();
    } finally {
      await large.stop();
    }
  });

  it('a group of 1,000 tool calls and a session state of 5,000 to-dos', async () => {
    await saveConversation(app, 'bench_group_1000', toolRound(readPaths(1000)), { title: 'Mille appels', at: T0 });
    await saveTodoConversation(app, 'bench_todos_5000', 5000);
    const page = await newPage();
    // Each list from the moment it is asked for, once its conversation has settled: the opening
    // of a conversation has its rows above.
    const settled = async (convId: string) => {
      await openConv(page, convId);
      await page.waitForTimeout(1000);
    };
    await settled('bench_group_1000');
    await measure(page, 'groupe de 1 000 appels d’outils déplié, jusqu’au dernier', async () => {
      await page.locator(`${active} .tool-group-head`).first().click();
      await until('premières lignes', async () => (await page.locator(`${active} .tool-line-row`).count()) > 0);
      await showAll(page.locator(active));
      const last = page.locator(`${active} .tool-line-row[data-tool-id="t999"]`);
      await until('dernière ligne', async () => (await last.count()) === 1);
      await last.scrollIntoViewIfNeeded();
      return `${await page.locator(`${active} .tool-line-row`).count()} lignes`;
    });
    await settled('bench_todos_5000');
    await measure(page, 'panneau de session : 5 000 todos, jusqu’au dernier', async () => {
      const aside = await openSessionPanel(page);
      const todos = aside.locator('.session-state-panel ul.todo > li');
      await until('premiers todos', async () => (await todos.count()) > 0);
      await showAll(aside);
      await todos.last().scrollIntoViewIfNeeded();
      return `${await todos.count()} todos`;
    });
    await page.close();
  });

  it('a 100,000-line code block opened', async () => {
    const page = await newPage();
    const reply = await openConv(page, 'bench_code');
    await until('bloc replié', async () => (await reply.locator('.code-block-wrapper details.md-folded, details.md-folded').count()) > 0, 60_000);
    await measure(page, 'bloc de code de 100 000 lignes ouvert', async () => {
      await reply.locator('details.md-folded > summary').first().click();
      await until('bloc ouvert', async () => (await reply.locator('details.md-folded[open] pre').count()) > 0);
    });
    await page.close();
  });
});
