// The image key in the settings, and the generate_image, read_provider_quotas and calendar tools
// answered by their executors through the real back end: the image from the loopback image
// stand-in, the Ollama quota from the maker-API stand-in through `ollama_get_usage`, the event in
// an .ics file of the home's agenda folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { writeMakerKey, KEY, lastUserContent, openAgentTab, toolCallChunks, type AgentTab } from './agentPage';

const CATALOGUE = JSON.stringify({
  models: [{ id: 'gpt-oss:120b', display_name: 'GPT OSS', provider: 'ollama' }],
  capabilities: { codex_access: false },
});
const IMAGE_KEY = 'sk-image-e2e-0123456789';
const textOf = (content: any): string => (typeof content === 'string' ? content : content.map((b: any) => b.text ?? '').join('\n'));

async function startImageStandIn(): Promise<{ proc: ChildProcess; endpoint: string; log: () => string }> {
  const proc = spawn('node', [join(dirname(fileURLToPath(import.meta.url)), '..', 'standins', 'images', 'server.mjs'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout!.on('data', (d) => (out += d.toString()));
  for (const until = Date.now() + 10_000; !/"port":(\d+)/.test(out); ) {
    if (Date.now() > until) throw new Error(`image stand-in did not start: ${out}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return { proc, endpoint: `http://127.0.0.1:${/"port":(\d+)/.exec(out)![1]}/v1/images/generations`, log: () => out };
}

describe('peripheral tools through the real page and back end', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let tab: AgentTab;
  let images: Awaited<ReturnType<typeof startImageStandIn>>;
  let config: string;

  beforeAll(async () => {
    images = await startImageStandIn();
    api = await startMakerApiAtBase();
    // Every catalogue read of the page gets the one Ollama model.
    for (let i = 0; i < 30; i++) api.queue('/ai/models', { status: 200, body: CATALOGUE });
    config = mkdtempSync(join(tmpdir(), 'zv-e2e-config-'));
    // The maker key is there from the start, so the page reads the catalogue at boot.
    app = await startApp({ XDG_CONFIG_HOME: config }, {
      beforeStart: (home) => {
        writeMakerKey(home);
      },
    });
    browser = await launchBrowser();
    const newPage = browser.newPage.bind(browser);
    browser.newPage = async (options) => {
      const page = await newPage(options);
      await page.addInitScript((endpoint) => {
        localStorage.setItem('zentrova.imageGeneration.endpoint', endpoint);
        localStorage.setItem('zentrova.calendar.noOpen', '1');
      }, images.endpoint);
      return page;
    };
    tab = await openAgentTab(app, browser);
    tab.keyEntered = true;
  }, 60_000);
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
    images?.proc.kill();
    if (config) rmSync(config, { recursive: true, force: true });
  });

  it('saves the image key from the settings, shows only its preview, and clears it', { timeout: 60_000 }, async () => {
    const { page } = tab;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'chat' } })));
    const section = page.locator('[data-settings-section="imageGeneration"]');
    await section.waitFor({ timeout: 10_000 });
    await section.getByLabel('Clé API de génération d’images').fill(`  ${IMAGE_KEY}  `);
    await section.getByRole('button', { name: 'Enregistrer la clé' }).click();
    await expect.poll(() => section.innerText(), { timeout: 10_000 }).toContain('Clé enregistrée : sk••••••89');
    expect(await section.innerText()).toContain('Fichier chiffré (AES-256-GCM)');
    const sealed = join(config, 'K.Elvra', 'image-generation.dpapi');
    expect(existsSync(sealed)).toBe(true);
    expect(readFileSync(sealed).toString('latin1')).not.toContain(IMAGE_KEY);

    await section.getByRole('button', { name: 'Supprimer la clé' }).click();
    await expect.poll(() => section.getByRole('button', { name: 'Enregistrer la clé' }).count(), { timeout: 10_000 }).toBe(1);
    expect(existsSync(sealed)).toBe(false);

    await section.getByLabel('Clé API de génération d’images').fill(IMAGE_KEY);
    await section.getByRole('button', { name: 'Enregistrer la clé' }).click();
    await expect.poll(() => section.innerText(), { timeout: 10_000 }).toContain('Clé enregistrée : sk••••••89');
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain(IMAGE_KEY);
  });

  it('answers generate_image, read_provider_quotas and calendar by their executors in one agent turn', { timeout: 150_000 }, async () => {
    // The status line reads the same usage: each reader gets its answer.
    for (let i = 0; i < 4; i++)
      api.queue('/ollama/usage', {
        status: 200,
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ limits: { session: { usage: 0.25, models: [{ name: 'gpt-oss:120b', request_count: 4 }] } } }),
      });
    // The quota tool's answer ends the turn without a further request: it comes last.
    const calls: Array<[string, object]> = [
      ['generate_image', { prompt: 'un chat roux', tier: 'draft' }],
      ['calendar', { action: 'add', timezone: 'Europe/Paris', name: 'Réunion équipe', events: [{ title: 'Réunion équipe', start: '2026-03-30T09:30', duration_min: 45, alarms_min: [10] }] }],
      ['read_provider_quotas', {}],
    ];
    calls.forEach(([name, input], i) => api.queue('/ai/proxy', { chunks: toolCallChunks(`toolu_p${i}`, name, input) }));
    await expect.poll(() => tab.page.locator('.model-badge').textContent(), { timeout: 20_000 }).toContain('GPT OSS');
    const before = api.chatRequests().length;
    await tab.send('Dessine un chat, note la réunion de lundi et dis-moi mon quota');
    // The image asks each time; the calendar's events are accepted by the connector setting's default.
    await tab.allow();
    await expect.poll(() => tab.page.locator('.message-assistant').last().textContent(), { timeout: 60_000 }).toContain('Quotas de ollama (gpt-oss:120b) — disponible');
    await expect.poll(() => tab.page.locator('.chat-view').getAttribute('data-chat-state')).toBe('idle');
    const sent = api.chatRequests().slice(before).filter((r) => (r.full ?? r.json).conv_id !== 'auto-title-gen');
    expect(sent).toHaveLength(3);
    const [image, calendar] = sent.slice(1).map((r) => (lastUserContent(r) as any[]).find((b: any) => b.type === 'tool_result'));
    for (const r of [image, calendar]) expect(textOf(r.content)).not.toContain('Tool inconnu');

    expect(image.is_error).toBeFalsy();
    expect(textOf(image.content)).toContain('Image générée (palier draft) via 127.0.0.1 · gpt-image-1-mini · 1024x1024 · qualité low.');
    expect(images.log()).toContain(`"authorization":"Bearer ${IMAGE_KEY}"`);

    // The loop answers from the quota report itself.
    const quotaText = await tab.page.locator('.message-assistant').last().innerText();
    expect(quotaText).toContain('source: backend K.Elvra GET /ollama/usage (données Ollama)');
    expect(quotaText).toContain('fenêtre session: 25% consommé · 4 requêtes · reset: indisponible');
    expect(api.requests.filter((r: any) => r.path === '/ollama/usage').at(-1)!.headers.authorization).toBe('Bearer zk-e2e-cle');

    const calendarText = textOf(calendar.content);
    expect(calendarText.split('\n')[0]).toBe('Calendrier Apple non utilisé : Calendrier, Rappels, Contacts, Notes et Mail Apple : macOS seulement. Repli sur un fichier .ics.');
    expect(calendarText).toContain('- 2026-03-30 09:30 → 2026-03-30 10:15 · Réunion équipe · 1 rappel(s)');
    expect(calendarText).toContain('Ouverture sautée (zentrova.calendar.noOpen=1, mode test) : agenda non touché.');
    const agenda = join(app.home, '.kelvra', 'agenda');
    const [file] = readdirSync(agenda);
    expect(file).toMatch(/^reunion-equipe-\d{8}-\d{6}\.ics$/);
    const ics = readFileSync(join(agenda, file!), 'utf8');
    expect(ics).toContain('DTSTART;TZID=Europe/Paris:20260330T093000\r\n');
    expect(ics).toContain('BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\n');
  });
});
