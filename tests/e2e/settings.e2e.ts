// The settings window in the real page: opened by its in-page event on a category, the search
// over every section with category tags, Escape clearing the search then closing, the agent's
// open_settings showing where a setting lives, sections answered by the real back end, and the
// reset that reloads the page even when the settings store can no longer be written.
import { describe, expect, it } from 'vitest';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { openAgentTab, scriptedTurn } from './agentPage';
import { pageRig } from './rigs';

describe('the settings window in the real page', () => {
  const rig = pageRig();

  const screen = () => rig.page.getByRole('dialog', { name: 'Réglages' });
  const open = (category?: string) => rig.page.evaluate((c) => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: c ? { category: c } : {} })), category);

  it('opens on the asked category, "voice" being dictation and an unknown one General', async () => {
    await open('voice');
    await expect.poll(() => screen().locator('[data-settings-category].active').innerText()).toBe('Dictée vocale');
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => screen().count()).toBe(0);
    await open('nowhere');
    await expect.poll(() => screen().locator('[data-settings-category].active').innerText()).toBe('Général');
    expect(await rig.page.evaluate(() => document.documentElement.classList.contains('settings-open'))).toBe(true);
  });

  it('finds "zoom" in Apparence and Raccourcis with their tags; Escape clears, then closes', async () => {
    await screen().getByRole('searchbox', { name: 'Rechercher un réglage' }).fill('zoom');
    const shown = screen().locator('[data-settings-section]');
    await expect.poll(() => shown.evaluateAll((els) => els.map((e) => e.getAttribute('data-settings-section')))).toEqual(['theme', 'shortcuts']);
    expect(await screen().locator('.category-tag').allInnerTexts()).toEqual(['Apparence', 'Raccourcis']);
    await screen().getByRole('searchbox').fill('introuvable');
    await expect.poll(() => screen().innerText()).toContain('Aucun réglage pour « introuvable ».');
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => screen().getByRole('searchbox').inputValue()).toBe('');
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => screen().count()).toBe(0);
  });

  it('open_settings opens the screen where a setting lives and changes nothing; an unknown id lists the known ones', { timeout: 120_000 }, async () => {
    const tab = await openAgentTab(rig.app, rig.browser);
    const results = await scriptedTurn(rig.api, tab, 'Où règle-t-on la voix ?', [['open_settings', { setting: 'tts' }], ['open_settings', { setting: ' sound ' }], ['open_settings', { setting: 'nulle-part' }]], 'Voilà.', 0);
    const [tts, sound, unknown] = results.map((content) => content.find((b: any) => b.type === 'tool_result'));
    const text = (b: any): string => (typeof b.content === 'string' ? b.content : b.content.map((x: any) => x.text ?? '').join(''));
    expect(text(tts)).toMatch(/^Ouvert, rien changé\. Chemin à donner à l'utilisateur : Réglages \([^)]+\) › Son › « Voix de l’assistant »\.$/);
    expect(text(sound)).toMatch(/^Ouvert, rien changé\. Chemin à donner à l'utilisateur : Réglages \([^)]+\) › Son\.$/);
    expect(unknown.is_error).toBe(true);
    expect(text(unknown)).toContain('Réglage inconnu « nulle-part ». Connus : general, appearance, chat,');
    const shown = tab.page.getByRole('dialog', { name: 'Réglages' });
    await expect.poll(() => shown.locator('[data-settings-category].active').innerText()).toBe('Son');
    await tab.page.close();
  });

  it('answers its sections from the real back end: the advanced switches read off, the empty database list without a failure line', async () => {
    await open('advanced');
    const bash = screen().getByRole('checkbox', { name: 'Autoriser bash hors sandbox' });
    await bash.click();
    const confirm = rig.page.getByRole('alertdialog', { name: 'Activer Bash hors sandbox' });
    await expect.poll(() => confirm.count()).toBe(1);
    expect(await confirm.getByRole('button', { name: 'Activer' }).isDisabled()).toBe(true);
    await confirm.getByRole('button', { name: 'Annuler' }).click();
    expect(await bash.isChecked()).toBe(false);
    await screen().locator('[data-settings-category="connectors"]').click();
    await screen().getByRole('button', { name: '＋ Ajouter une base' }).waitFor();
    // The list is the back end's answer: an empty store lists nothing and shows no failure.
    await rig.page.waitForTimeout(500);
    expect(await screen().locator('[data-db-status]').count()).toBe(0);
    await rig.page.keyboard.press('Escape');
    await expect.poll(() => screen().count()).toBe(0);
  });

  it('resets every setting after confirmation and reloads the page with its reason, even with the store unwritable', async () => {
    // The store's file becomes a folder: every save from now on fails.
    const file = join(rig.app.dataDir, 'settings.json');
    rmSync(file, { force: true });
    mkdirSync(file);
    await open('general');    await screen().getByRole('button', { name: 'Restaurer tous les réglages par défaut' }).click();
    await expect.poll(() => screen().innerText()).toContain("Confirmer ? Cela efface 54 réglages et recharge l'app.");
    const reloaded = rig.page.waitForEvent('framenavigated');
    await screen().getByRole('button', { name: 'Confirmer' }).click();
    await reloaded;
    await rig.page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
    expect(await screen().count()).toBe(0);
  });
});
