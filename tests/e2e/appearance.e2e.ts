import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { callCommand, launchBrowser, startApp, type RunningApp } from './harness';

describe('theme, text size and zoom in the real page', () => {
  let app: RunningApp;
  let browser: Browser;
  const store = async (command: string, args: Record<string, unknown>) => {
    const response = await callCommand(app, `plugin:store|${command}`, { path: 'settings.json', ...args });
    expect(response.status).toBe(200);
    return response.json();
  };

  beforeAll(async () => {
    app = await startApp();
    browser = await launchBrowser();
    await store('load', { options: { autoSave: true, defaults: {} } });
    await store('set', { key: 'zvd_theme', value: 'dark' });
    await store('set', { key: 'zvd_text_size', value: '16' });
    await store('set', { key: 'zvd_cssConfig_v1', value: JSON.stringify({ font_family: 'Georgia, serif' }) });
    await store('set', { key: 'zentrova.keybindingOverrides', value: JSON.stringify({ zoomIn: { key: 'i' } }) });
    await store('save', {});
  });
  afterAll(async () => {
    await browser?.close();
    expect(await app?.stop()).toBe(0);
  });

  it('boots with the stored theme and text size, and an overridden zoom-in chord keeps its physical key', async () => {
    const page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    await expect.poll(() => page.locator('#app-version').textContent(), { timeout: 15_000 }).toBe('zvd_1.0.663');
    const root = () =>
      page.evaluate(() => ({
        theme: document.documentElement.getAttribute('data-theme'),
        size: document.documentElement.style.getPropertyValue('--font-size-msg'),
      }));
    expect(await root()).toEqual({ theme: 'dark', size: '16px' });

    await page.keyboard.press('Control+i');
    await expect.poll(() => store('get', { key: 'zvd_zoom' }), { timeout: 10_000 }).toBe('1.1');
    await page.keyboard.press('Control+Equal');
    await expect.poll(() => store('get', { key: 'zvd_zoom' }), { timeout: 10_000 }).toBe('1.2');
    await page.keyboard.press('Control+0');
    await expect.poll(() => store('get', { key: 'zvd_zoom' }), { timeout: 10_000 }).toBeNull();
  });

  it('sets every control of the first view in the chosen main font, the welcome cards and the rail among them', async () => {
    const page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    await page.locator('.welcome-screen .welcome-card').first().waitFor({ timeout: 15_000 });
    const families = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement).fontFamily;
      const off: string[] = [];
      for (const el of document.querySelectorAll<HTMLElement>('button, textarea, input, select')) {
        if (!el.getClientRects().length) continue;
        const family = getComputedStyle(el).fontFamily;
        if (family !== root) off.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')}: ${family}`);
      }
      return { root, off };
    });
    expect(families.root).toMatch(/^Georgia, serif$/);
    expect(families.off).toEqual([]);
  });
});
