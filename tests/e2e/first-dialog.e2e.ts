// The first dialog a new user meets, on the real page: "Démarrer avec Zentrova" is drawn like the
// error-report question beside it, in each theme, and a sign-in whose browser cannot be opened says so.
import { describe, expect, it } from 'vitest';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { callCommand } from './harness';
import { freshAppEachTest } from './rigs';

const composer = (page: Page) => page.locator('[aria-label="Zone de saisie chat"] textarea').first();

async function openFirstDialog(page: Page) {
  await composer(page).fill('Bonjour');
  await composer(page).press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
  await dialog.waitFor({ timeout: 15_000 });
  return dialog;
}

describe('the first dialog a new user meets', () => {
  const rig = freshAppEachTest();

  it.each(['light', 'dark'])('is drawn with the page dialog styles in the %s theme', { timeout: 90_000 }, async (theme) => {
    const page = await rig.start({
      viewport: { width: 1100, height: 760 },
      beforeOpen: async (app) => {
        for (const [command, args] of [
          ['load', { options: { autoSave: true, defaults: {} } }],
          ['set', { key: 'zvd_theme', value: theme }],
          ['save', {}],
        ] as const)
          expect((await callCommand(app, `plugin:store|${command}`, { path: 'settings.json', ...args })).status).toBe(200);
      },
    });
    const dialog = await openFirstDialog(page);
    if (process.env.ZV_SHOTS_DIR) await page.screenshot({ path: join(process.env.ZV_SHOTS_DIR, `first-dialog-${theme}.png`) });
    const look = await dialog.evaluate((el) => {
      const style = (e: Element) => getComputedStyle(e);
      const box = (e: Element) => e.getBoundingClientRect();
      const button = (name: string) => [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)!;
      const label = el.querySelector('label')!;
      const input = el.querySelector('input[type="password"]')!;
      const labelText = [...label.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim())!;
      const range = document.createRange();
      range.selectNodeContents(labelText);
      const root = getComputedStyle(document.documentElement);
      return {
        background: style(el).backgroundColor,
        backdrop: style(el.parentElement!).backgroundColor,
        color: style(el).color,
        padding: parseFloat(style(el).paddingTop),
        textBottom: range.getBoundingClientRect().bottom,
        inputTop: box(input).top,
        inputWidth: box(input).width,
        dialogWidth: box(el).width,
        primary: style(button('Se connecter')).backgroundColor,
        primaryText: style(button('Se connecter')).color,
        secondary: style(button('Annuler')).backgroundColor,
        accent: root.getPropertyValue('--accent').trim(),
        elevated: root.getPropertyValue('--bg-elevated').trim(),
        signInBottom: box(button('Se connecter')).bottom,
        labelTop: box(label).top,
        theme: document.documentElement.getAttribute('data-theme'),
      };
    });
    const rgb = (hex: string) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
    expect(look.theme).toBe(theme);
    // The elevated surface and text of the theme, as the error-report question has.
    expect(look.background).toBe(rgb(look.elevated));
    expect(look.backdrop).toBe('rgba(0, 0, 0, 0.45)');
    expect(look.padding).toBeGreaterThanOrEqual(14);
    // The key field sits on its own line under its label, across the dialog.
    expect(look.inputTop).toBeGreaterThanOrEqual(look.textBottom);
    expect(look.inputWidth).toBeGreaterThan(look.dialogWidth * 0.6);
    // "Se connecter" is the marked action; it does not touch what follows it.
    expect(look.primary).toBe(rgb(look.accent));
    expect(look.secondary).not.toBe(look.primary);
    expect(look.labelTop - look.signInBottom).toBeGreaterThanOrEqual(8);
  });

  it('says the browser could not be opened when the sign-in cannot start one', { timeout: 90_000 }, async () => {
    // No xdg-open on the path: the sign-in cannot open the browser.
    const page = await rig.start({ env: { PATH: mkdtempSync(join(tmpdir(), 'zv-no-browser-')) } });
    const dialog = await openFirstDialog(page);
    await dialog.getByRole('button', { name: 'Se connecter' }).click();
    const alert = dialog.getByRole('alert');
    await expect.poll(() => alert.textContent(), { timeout: 30_000 }).toBe(
      'Impossible d’ouvrir le navigateur. Réessayez ou ouvrez les offres depuis votre navigateur.',
    );
    expect(await dialog.getByRole('button', { name: 'Se connecter' }).isEnabled()).toBe(true);
  });
});
