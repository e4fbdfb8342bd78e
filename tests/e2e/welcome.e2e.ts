// The welcome screen of an empty conversation in the real page: its home view with the tab's
// project among the recent ones, the apps view starting a guided subject into the side panel's
// quest, the notary demonstration written once, and the digest card sending its request.
import { describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pageBooted } from './harness';
import { sseChunks, textReplyEvents } from '../standins/maker-api/server.mjs';
import { KEY, lastUserContent, toolCallChunks } from './agentPage';
import { pageRig } from './rigs';

describe('the welcome screen in the real page', () => {
  const pageErrors: string[] = [];
  const rig = pageRig({ exitsCleanly: true, beforeLoad: (p) => p.on('pageerror', (err) => pageErrors.push(err.message)) });
  const root = () => join(rig.app.home, '.kelvra', 'welcome-project');

  async function openProject(path: string): Promise<void> {
    await rig.page.evaluate(
      (p) =>
        new Promise<unknown>((resolve) => {
          window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path: p } }));
        }),
      path,
    );
  }

  const screen = () => rig.page.locator('.chat-view .welcome-screen');

  it('home view: a new project, and the tab’s project first among the recent ones', async () => {
    await screen().waitFor();
    expect(await screen().getAttribute('data-view')).toBe('home');
    expect(await screen().locator('.welcome-title').textContent()).toBe('Que veux-tu faire ?');
    await screen().getByRole('button', { name: 'Commencer un nouveau projet' }).waitFor();
    const project = join(rig.app.home, 'projets', 'jardin');
    mkdirSync(project, { recursive: true });
    await openProject(project);
    const list = screen().getByRole('list', { name: 'Projets par dernière ouverture' });
    const first = list.getByRole('listitem').first();
    await expect.poll(() => first.textContent()).toContain('jardin');
    expect(await first.textContent()).toContain('À l’instant');
    expect(await first.getByRole('button').getAttribute('title')).toBe(project);
    expect(await list.getByRole('listitem').last().textContent()).toBe('Ouvrir un dossier et faire le point…');
    // The heading folds the list and unfolds it again.
    await screen().getByRole('button', { name: 'Projets récents' }).click();
    await expect.poll(() => list.count()).toBe(0);
    await screen().getByRole('button', { name: 'Projets récents' }).click();
    await list.waitFor();
  });

  it('apps view: a guided subject starts into its quest and its folder opens in the tab', async () => {
    await screen().getByRole('button', { name: 'Commencer un nouveau projet' }).click();
    await expect.poll(() => screen().getAttribute('data-view')).toBe('apps');
    const cards = await screen().locator('.welcome-card .card-title').allTextContents();
    expect(cards).toEqual(['Création de devis', 'Démo Notariat — préemption', 'Organiser un week-end', 'Améliorer un CV', 'Mon projet']);
    await screen().getByRole('button', { name: 'Organiser un week-end' }).click();

    const quest = rig.page.getByRole('region', { name: 'Quête de bienvenue' });
    await quest.waitFor({ timeout: 10_000 });
    expect(await rig.page.getByRole('complementary', { name: 'Panneau latéral' }).getByRole('tab', { selected: true }).textContent()).toBe('Bienvenue');
    expect(await quest.locator('h3').textContent()).toBe('Organiser un week-end');
    expect(await quest.locator('[data-mission]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-mission')}:${e.getAttribute('data-state')}`))).toEqual([
      'we-idees:unlocked',
      'we-voice:locked',
      'we-edt:locked',
      'we-details:locked',
      'we-checkout:locked',
    ]);
    expect(await quest.locator('.count').textContent()).toBe('0/5');
    const folder = join(root(), 'Mon week-end');
    expect(readFileSync(join(folder, 'idees.md'), 'utf8')).toContain('# Mes envies pour le week-end');
    expect(readFileSync(join(root(), 'subject'), 'utf8')).toBe('weekend');
    // The folder is now the tab's project: it heads the recent list of the home view.
    await screen().getByRole('button', { name: '← Retour' }).click();
    await expect.poll(() => screen().getAttribute('data-view')).toBe('home');
    const first = screen().getByRole('list', { name: 'Projets par dernière ouverture' }).getByRole('listitem').first();
    await expect.poll(() => first.getByRole('button').getAttribute('title')).toBe(folder);
  });

  it('the notary demonstration opened twice keeps every file as first written', async () => {
    await screen().getByRole('button', { name: 'Commencer un nouveau projet' }).click();
    await expect.poll(() => screen().getAttribute('data-view')).toBe('apps');
    const card = screen().getByRole('button', { name: 'Démo Notariat — préemption' });
    await card.click();
    const folder = join(root(), 'Démo Notariat — préemption');
    // The empty log folder is made last.
    await expect.poll(() => existsSync(join(folder, 'doc', 'log')), { timeout: 10_000 }).toBe(true);
    expect(existsSync(join(folder, 'demo', 'pieces', '05_DECISION_PREEMPTION.md'))).toBe(true);
    const agents = readFileSync(join(folder, 'AGENTS.md'), 'utf8');
    expect(agents.split('\n')[0]).toBe('# Démonstration guidée — préemption communale');
    writeFileSync(join(folder, 'COMMENCER_ICI.md'), 'mes annotations');
    await expect.poll(() => card.isEnabled()).toBe(true);
    await card.click();
    await expect.poll(() => card.isEnabled()).toBe(true);
    expect(readFileSync(join(folder, 'COMMENCER_ICI.md'), 'utf8')).toBe('mes annotations');
    expect(readFileSync(join(folder, 'AGENTS.md'), 'utf8')).toBe(agents);
    expect(await screen().locator('.card-error').count()).toBe(0);
    await screen().getByRole('button', { name: '← Retour' }).click();
    await expect.poll(() => screen().getAttribute('data-view')).toBe('home');
    const first = screen().getByRole('list', { name: 'Projets par dernière ouverture' }).getByRole('listitem').first();
    await expect.poll(() => first.getByRole('button').getAttribute('title')).toBe(folder);
  });

  it('the digest card sends the three-part summary request for the open project', async () => {
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Situation actuelle : une démonstration.'])) });
    const before = rig.api.chatRequests().length;
    await screen().getByRole('button', { name: 'Ouvrir un dossier et faire le point…' }).click();
    const dialog = rig.page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await expect.poll(() => rig.api.chatRequests().length, { timeout: 15_000 }).toBe(before + 1);
    const content = JSON.stringify(lastUserContent(rig.api.chatRequests().at(-1)!));
    expect(content).toContain('Fais-moi un point sur mon projet');
    expect(content).toContain('Demande d’ultra-résumé de projet');
    // The conversation has begun: the welcome screen gives way to the messages.
    await expect.poll(() => screen().count(), { timeout: 15_000 }).toBe(0);
  });

  it('a mission turn carries its note, and the agent’s welcome_mission_done validates it in the quest', async () => {
    const quest = rig.page.getByRole('region', { name: 'Quête de bienvenue' });
    rig.api.queue('/ai/proxy', { chunks: toolCallChunks('toolu_w', 'welcome_mission_done', {}) });
    rig.api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Voici trois idées.'])) });
    const before = rig.api.chatRequests().length;
    await quest.locator('[data-mission="we-idees"]').click();
    await expect.poll(() => rig.api.chatRequests().length, { timeout: 15_000 }).toBe(before + 2);
    const asked = JSON.stringify(lastUserContent(rig.api.chatRequests()[before]!));
    expect(asked).toContain("Propose-moi des idées d'activités pour mon week-end.");
    expect(asked).toContain('Découverte guidée');
    const answered = JSON.stringify(rig.api.chatRequests()[before + 1]!.full ?? rig.api.chatRequests()[before + 1]!.json);
    expect(answered).toContain("Étape validée. La personne a déjà eu ta réponse : n'ajoute rien.");
    await expect.poll(() => quest.locator('[data-mission="we-idees"]').getAttribute('data-state'), { timeout: 10_000 }).toBe('done');
    expect(await quest.locator('[data-mission="we-voice"]').getAttribute('data-state')).toBe('unlocked');
    expect(await quest.locator('.count').textContent()).toBe('1/5');
    expect(JSON.parse(readFileSync(join(root(), 'progress.json'), 'utf8'))).toEqual({ doneIds: ['we-idees'] });
    expect(pageErrors).toEqual([]);
  });

  it('the quest keeps its subject and progress across a reload', async () => {
    await rig.page.reload();
    await pageBooted(rig.page);
    await rig.page.keyboard.press('Control+Shift+P');
    const quest = rig.page.getByRole('region', { name: 'Quête de bienvenue' });
    await quest.waitFor();
    await expect.poll(() => quest.locator('h3').textContent()).toBe('Organiser un week-end');
    expect(await quest.locator('.count').textContent()).toBe('1/5');
    expect(await quest.locator('[data-mission="we-voice"]').getAttribute('data-state')).toBe('unlocked');
  });

  it('« Mon projet » asks how to start, and « Partir de zéro » opens a blank project in the tab', async () => {
    await rig.page.getByRole('button', { name: 'Nouvel onglet' }).click();
    const fresh = rig.page.locator('.chat-workspace [data-tab-active="true"] .welcome-screen');
    await fresh.getByRole('button', { name: 'Commencer un nouveau projet' }).click();
    await fresh.getByRole('button', { name: 'Mon projet' }).click();
    const card = rig.page.getByRole('dialog', { name: "Question de l'agent" });
    await card.waitFor();
    expect(await card.locator('.ask-user-question').textContent()).toContain('Projet libre — tu pars de zéro, ou tu ouvres un projet que tu as déjà ?');
    await card.getByRole('button', { name: /Partir de zéro/ }).click();
    const folder = join(root(), 'Mon projet');
    await expect.poll(() => existsSync(join(folder, 'CLAUDE.md')), { timeout: 10_000 }).toBe(true);
    expect(readFileSync(join(folder, 'LISEZ-MOI.md'), 'utf8').split('\n')[0]).toBe('# Mon projet');
    const ready = rig.page.locator('.chat-workspace [data-tab-active="true"] .message-system-card');
    await expect.poll(() => ready.textContent()).toContain('Ton projet Mon projet est prêt.');
    expect(pageErrors).toEqual([]);
  });
});
