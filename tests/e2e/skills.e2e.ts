// Skills and slash commands in the real page on the real back end: a project skill offered to the
// model, edited through the agent's edit_file and offered again with its new description on the
// next turn; a typed "/help" answered by the page alone; a message with an "@" mention and the
// first-turn context; and the forwarded "/checkout" and "/memory" carrying their procedures.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { callCommand, openMainWindow } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { keyGivenOnce, toolCallChunks, openProjectInActiveTab } from './agentPage';
import { appRig } from './rigs';

const KEY = 'zk-e2e-skills';

const write = (path: string, text: string) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

const bodyOf = (r: { full: any; json: any }) => r.full ?? r.json;
const textOf = (content: any): string => (typeof content === 'string' ? content : content.map((b: any) => b.text ?? '').join(''));
const lastUserText = (r: { full: any; json: any }) => textOf(bodyOf(r).messages.at(-1).content);

describe('skills and slash commands in the real page', () => {
  const giveKey = keyGivenOnce(KEY);
  const rig = appRig();
  // The conversations' automatic titles go to the same stand-in; the checks here count turns only.
  const turns = () => rig.api.chatRequests().filter((r) => (r.full ?? r.json)?.conv_id !== 'auto-title-gen');

  async function openPage(project: string): Promise<Page> {
    const page = await rig.browser.newPage();
    if (process.env.ZV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
    await openMainWindow(page, rig.app);
    await openProjectInActiveTab(page, project);
    return page;
  }

  async function send(page: Page, text: string): Promise<void> {
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill(text);
    await page.locator('[aria-label="Zone de saisie chat"] textarea').press('Enter');
    await giveKey(page);
  }

  const idle = (page: Page) => expect.poll(() => page.locator('.chat-view').getAttribute('data-chat-state'), { timeout: 20_000 }).toBe('idle');

  it('offers a project skill, and its new description after edit_file changed it, without a reload', async () => {
    const project = join(rig.app.home, 'projets', 'skills');
    const skill = join(project, '.kelvra', 'skills', 'Revue Code', 'SKILL.md');
    write(skill, '---\ndescription: Relire le code avant envoi\n---\nRelis $ARGUMENTS.\n');
    const page = await openPage(project);
    expect((await callCommand(rig.app, 'fs_permissions_grant', { input: { project_path: project, target_path: project, kind: 'dir' } })).status).toBe(200);

    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_e1', 'edit_file', { path: skill, old_str: 'Relire le code avant envoi', new_str: 'Relire le diff ligne à ligne' }) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Skill modifiée.'])) });
    const before = turns().length;
    await send(page, 'Change la description de la skill');
    const approval = page.getByRole('group', { name: "Décision d'autorisation" });
    await approval.waitFor({ timeout: 20_000 });
    await approval.getByRole('button', { name: 'Autoriser' }).click();
    await expect.poll(() => page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('Skill modifiée.');
    await idle(page);
    expect(readFileSync(skill, 'utf8')).toContain('Relire le diff ligne à ligne');
    const first = bodyOf(turns()[before]!);
    expect(first.user_context).toContain('"name":"revue-code","description":"Relire le code avant envoi"');

    // The slash menu shows the reloaded catalogue before the next turn is sent.
    const composer = page.locator('[aria-label="Zone de saisie chat"] textarea');
    await expect
      .poll(
        async () => {
          await composer.fill('');
          await composer.type('/revue');
          return page.getByRole('listbox', { name: 'Commandes' }).textContent();
        },
        { timeout: 15_000, interval: 1_000 },
      )
      .toContain('Relire le diff ligne à ligne');
    await composer.fill('');

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Noté.'])) });
    const next = turns().length;
    await send(page, 'Merci');
    await expect.poll(() => turns().length, { timeout: 20_000 }).toBe(next + 1);
    const prefix = lastUserText(turns()[next]!);
    expect(prefix).toContain('<available_skills>');
    expect(prefix).toContain('"name":"revue-code","description":"Relire le diff ligne à ligne"');
    await idle(page);

    // The typed skill command activates the skill's body with its arguments.
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Relu.'])) });
    const activation = turns().length;
    await send(page, '/revue-code src/a.ts');
    await expect.poll(() => turns().length, { timeout: 20_000 }).toBe(activation + 1);
    expect(lastUserText(turns()[activation]!)).toContain('<activated_skill name="/revue-code">\nRelis src/a.ts.\n</activated_skill>');
    await expect.poll(() => page.locator('.message-system').allTextContents()).toContain('🎯 Skill activé : `/revue-code`');
    await idle(page);

    // "/help" is answered by the page: the menu lists it, the card lists the skill, the model hears nothing.
    const quiet = turns().length;
    await page.locator('[aria-label="Zone de saisie chat"] textarea').fill('/he');
    await page.locator('[aria-label="Zone de saisie chat"] textarea').press('End');
    await page.locator('[aria-label="Zone de saisie chat"] textarea').type('l');
    await expect.poll(() => page.getByRole('listbox', { name: 'Commandes' }).locator('[role="option"]').first().getAttribute('data-command')).toBe('/help');
    await page.locator('[aria-label="Zone de saisie chat"] textarea').press('Enter');
    await expect.poll(() => page.locator('.chat-view').textContent()).toContain('Commandes disponibles');
    expect(await page.locator('.chat-view').textContent()).toContain('Relire le diff ligne à ligne');
    expect(turns().length).toBe(quiet);
    await page.close();
  });

  it('sends a mention with the first-turn context, then /checkout and /memory with their procedures', async () => {
    const project = join(rig.app.home, 'projets', 'mention');
    write(join(project, 'notes.md'), 'Réunion du lundi : livrer la version 2.\n');
    execFileSync('git', ['init', '-q', project]);
    const page = await openPage(project);
    expect((await callCommand(rig.app, 'fs_permissions_grant', { input: { project_path: project, target_path: project, kind: 'dir' } })).status).toBe(200);

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['La version 2 est à livrer.'])) });
    const before = turns().length;
    await send(page, 'Résume @notes.md');
    await expect.poll(() => page.locator('.message-assistant').last().textContent(), { timeout: 20_000 }).toContain('La version 2 est à livrer.');
    await idle(page);
    const first = bodyOf(turns()[before]!);
    expect(first.user_context).toContain('<zentrova_product_help>');
    const text = lastUserText(turns()[before]!);
    expect(text).toMatch(/<mentioned_file [^>]*>[\s\S]*Réunion du lundi : livrer la version 2\.[\s\S]*<\/mentioned_file>/);
    expect(text).toContain('Résume @notes.md');

    // The back end tells a git folder: it closes with the git procedure.
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Clôture prête.'])) });
    const checkout = turns().length;
    await send(page, '/checkout');
    await expect.poll(() => turns().length, { timeout: 20_000 }).toBe(checkout + 1);
    const today = new Date();
    const date = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    const closing = lastUserText(turns()[checkout]!);
    expect(closing).toMatch(/^<sys>Commande \/checkout — procédure NOYAU, embarquée dans l'application/);
    expect(closing).toContain("N'appelle jamais le tool `session_checkout` ici (le projet est sous git)");
    expect(closing).toContain(`\`date\` (« ${date} »)`);
    expect(closing).not.toContain('{{TODAY}}');
    expect(closing.endsWith('/checkout')).toBe(true);
    await idle(page);

    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Exploration faite.'])) });
    const memory = turns().length;
    await send(page, '/memory');
    await expect.poll(() => turns().length, { timeout: 20_000 }).toBeGreaterThan(memory);
    const procedure = lastUserText(turns()[memory]!);
    expect(procedure).toContain('<sys>Commande /memory — procédure NOYAU');
    expect(procedure).toContain("Installe la mémoire à partir de zéro");
    expect(procedure).toContain(`« doc/log/${date}_memoire-initiale.md »`);
    await idle(page);
    await page.close();
  });
});
