// A tab of the real page as a chat: the streamed reply reaching the tab's last message while it
// streams and once it ends, and the statusline's widgets (model menu, thinking control,
// microphone, Codex quota) read from the page's own catalogue and the maker API stand-in.
import { describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { KEY, openProjectIn, toolCallChunks } from './agentPage';
import { pageRig } from './rigs';

const active = '.chat-workspace [data-tab-active="true"]';

describe('a chat tab of the real page', () => {
  const rig = pageRig({ viewport: { width: 1280, height: 800 } });
  const field = () => rig.page.locator(`${active} [aria-label="Zone de saisie chat"] textarea`);
  const ready = () => field().waitFor({ timeout: 15_000 });

  it('fills the last message with the stream while it runs and closes it with the whole text', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    // message_start, the text block's start and its first delta, then the rest once released.
    const [start, block, first, ...rest] = sseChunks(textReplyEvents(['Bonjour, ', 'voici la suite.']));
    rig.api.queue('/ai/proxy', { chunks: [start!, block!, first!, { data: rest.join(''), waitFor: held }] });
    try {
      await field().fill('Salut');
      await rig.page.getByRole('button', { name: 'Envoyer' }).click();
      const dialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
      await dialog.waitFor();
      await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
      await dialog.getByRole('button', { name: 'Enregistrer' }).click();

      const live = rig.page.locator(`${active} .message-assistant.streaming`);
      await expect.poll(() => live.textContent(), { timeout: 20_000 }).toContain('Bonjour,');
      expect(await rig.page.locator(`${active} .chat-view`).getAttribute('data-chat-state')).toBe('streaming');
      expect(await live.textContent()).not.toContain('voici');
    } finally {
      release();
    }
    const reply = rig.page.locator(`${active} .message-assistant`).last();
    await expect.poll(() => reply.textContent(), { timeout: 20_000 }).toContain('Bonjour, voici la suite.');
    await expect.poll(() => rig.page.locator(`${active} .chat-view`).getAttribute('data-chat-state')).toBe('idle');
    expect(await rig.page.locator(`${active} .message-assistant.streaming`).count()).toBe(0);
    // The text went through the view's flush: its first pass is marked, later ones too.
    const marks = await rig.page.evaluate(() => ['streamFirstChunk', 'flushStreamBuffer'].map((n) => performance.getEntriesByName(n).length));
    expect(marks[0]).toBe(1);
    expect(marks[1]).toBeGreaterThanOrEqual(1);
  });

  it('brings a message asked by a plan step to the middle and marks it', async () => {
    const row = rig.page.locator(`${active} .row-user`).last();
    const id = await row.getAttribute('data-msg-id');
    await rig.page.evaluate((messageId) => window.dispatchEvent(new CustomEvent('zentrova:plan-step-reveal', { detail: { messageId: Number(messageId) } })), id);
    await expect.poll(() => row.evaluate((el) => el.classList.contains('plan-step-anchor-hit'))).toBe(true);
  });

  it('shows the model menu, the thinking control, the microphone and the Codex quota in the statusline', async () => {
    rig.api.queue('/codex/usage', {
      body: JSON.stringify({
        rate_limit: {
          allowed: true,
          primary_window: { used_percent: 60, limit_window_seconds: 18_000, reset_after_seconds: 10_800 },
          secondary_window: { used_percent: 12, limit_window_seconds: 604_800, reset_after_seconds: 302_400 },
        },
      }),
      headers: { 'Content-Type': 'application/json' },
    });
    await rig.page.evaluate(() => {
      localStorage.setItem(
        'zentrova.modelsCatalogue',
        JSON.stringify([
          { id: 'gpt-5', provider: 'openai', display_name: 'GPT-5', ok_codex: true, reasoning_levels: ['low', 'medium', 'high'] },
          { id: 'claude-sonnet-4-6', provider: 'claude', display_name: 'Claude Sonnet 4.6' },
          { id: 'claude-3-opus', provider: 'claude', display_name: 'Claude 3 Opus', legacy: true },
        ]),
      );
      localStorage.setItem('zentrova.defaultModel', 'gpt-5');
      localStorage.setItem('zentrova.selectedViaCodex', '1');
    });
    // A new tab reads the catalogue and the default model; the key stays in the page.
    await rig.page.getByRole('button', { name: 'Nouvel onglet' }).first().click();
    await expect.poll(() => rig.page.locator(`${active} .message-list .message-user`).count()).toBe(0);
    const line = rig.page.locator(`${active} .statusline`);
    const badge = line.locator('button.model-badge');
    expect(await badge.getAttribute('aria-label')).toBe('Changer de modèle, modèle actuel : GPT-5');

    // The Codex quota, fetched with the page's key: the 5 h window runs ×1.5 faster than time.
    const gauge = line.getByRole('button', { name: 'Quota Codex (clic = rafraîchir)' });
    await gauge.waitFor({ timeout: 15_000 });
    expect(await gauge.getAttribute('title')).toContain('5h:60% (40.00%) · consommation ×1.5 plus rapide que le temps');
    const usage = rig.api.requests.find((r) => r.path === '/codex/usage')!;
    expect(usage.headers.authorization).toBe(`Bearer ${KEY}`);

    // Three blocks for the three levels of the model.
    expect(await line.locator('button[aria-label="Thinking : défaut du modèle — régler"] .block').count()).toBe(3);

    const mic = line.locator('.status-mic');
    expect(await mic.getAttribute('aria-label')).toMatch(/^Démarrer la dictée vocale — raccourci .+/);
    expect(await mic.getAttribute('aria-pressed')).toBe('false');

    // The menu: the Codex group first, the API group renamed, the older Claude model behind "…";
    // away from Codex the quota gauge goes.
    await badge.click();
    const rows = line.locator('.group-row');
    expect((await rows.allTextContents()).map((t) => t.replace('›', '').trim())).toEqual(['OpenAI', 'OpenAI (API)', 'Claude']);
    await rows.nth(0).hover();
    expect(await line.getByRole('menu', { name: 'OpenAI' }).locator('button.active').textContent()).toBe('GPT-5');
    await rows.nth(2).hover();
    const sub = line.getByRole('menu', { name: 'Claude' });
    expect(await sub.locator('button').allTextContents()).toEqual(['Claude Sonnet 4.6', '…']);
    await sub.getByRole('menuitem', { name: '…' }).click();
    await line.getByRole('menu', { name: 'Modèles précédents' }).getByRole('menuitem', { name: 'Claude 3 Opus' }).click();
    await line.getByRole('button', { name: 'Changer de modèle, modèle actuel : Claude 3 Opus' }).waitFor();
    expect(await line.locator('.model-menu').count()).toBe(0);
    expect(await gauge.count()).toBe(0);
  });

  it('closes a background call with its job\'s output when the conversation is loaded again', async () => {
    const project = join(rig.app.home, 'projets', 'fond');
    mkdirSync(project, { recursive: true });
    const tabId = (await rig.page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id'))!;
    await openProjectIn(rig.page, rig.app, tabId, project);
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_fold', 'run_bash', { command: 'sleep 1; echo sortie-$((40+2))', background: true }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Lancé.'])) });
    await field().fill('Lance-la en fond');
    await rig.page.getByRole('button', { name: 'Envoyer' }).click();
    const approval = rig.page.getByRole('group', { name: "Décision d'autorisation" });
    await approval.waitFor({ timeout: 15_000 });
    await approval.getByRole('button', { name: 'Autoriser' }).click();
    await expect.poll(() => rig.page.locator(`${active} .chat-view`).getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');
    const card = rig.page.locator(`${active} .message-tool[data-tool-name="run_bash"]`).last();
    expect(await card.textContent()).not.toContain('exit 0');
    await expect
      .poll(async () => ((await (await callCommand(rig.app, 'bash_bg_list', {})).json()) as Array<{ id: string; status: string }>).find((j) => j.id === 'bg-toolu_fold')?.status, {
        timeout: 20_000,
      })
      .toBe('done');

    await rig.page.reload();
    await ready();
    const loaded = rig.page.locator(`${active} .message-tool[data-tool-name="run_bash"]`).last();
    await expect.poll(() => loaded.getAttribute('data-status'), { timeout: 15_000 }).toBe('success');
    // The card now reads the job's end, not the start answer.
    await expect.poll(() => loaded.textContent(), { timeout: 10_000 }).toContain('exit 0');
  });
});
