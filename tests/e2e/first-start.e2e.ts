// The first start on a fresh home, as a new user meets it: the error-report question alone, once
// the composer has painted, the guided tour only once it is answered, and a sidebar whose "new
// tab" button draws its icon.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

describe('first start on a fresh home', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp({}, { freshInstall: true });
    browser = await launchBrowser({ consentAnswered: false });
    page = await browser.newPage();
    // When the question first enters the page, to place it after the composer's first frame.
    await page.addInitScript(() => {
      const w = window as unknown as { consentAt?: number };
      new MutationObserver(() => {
        if (w.consentAt === undefined && document.querySelector('.consent-dialog')) w.consentAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(app.endpoint.windows.main);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  const tour = () => page.getByRole('dialog', { name: 'Bienvenue dans Zentrova' });

  it('shows the error-report question alone, and the tour once it is answered', async () => {
    const consent = page.locator('.consent-dialog[role="dialog"]');
    await consent.waitFor({ timeout: 15_000 });
    // The first view is not held for the question: the composer is painted before it opens.
    const [consentAt, composerAt] = await page.evaluate(() => [
      (window as unknown as { consentAt?: number }).consentAt,
      performance.getEntriesByName('zv-composer-ready')[0]?.startTime,
    ]);
    expect(composerAt).toBeDefined();
    expect(consentAt).toBeGreaterThan(composerAt!);
    // Past the tour's own start window: it still waits behind the question.
    await page.waitForTimeout(5_000);
    expect(await tour().count()).toBe(0);
    expect(await page.locator('.tour-root').count()).toBe(0);
    // The click lands on the dialog's button, not on a layer above it.
    await consent.getByRole('button', { name: 'Non merci' }).click({ timeout: 5_000 });
    await expect.poll(() => consent.count()).toBe(0);
    await tour().waitFor({ timeout: 15_000 });
  });

  it('draws the sidebar\'s new-tab icon: neither an empty button nor a missing-glyph box', async () => {
    // The tour's veil is not part of this picture.
    await page.evaluate(() => document.querySelectorAll<HTMLElement>('.tour-root').forEach((el) => (el.style.display = 'none')));
    const button: Locator = page.locator('.app-sidebar [aria-label="Nouvel onglet"]');
    await button.waitFor();
    const drawn = await button.screenshot();
    // The same button, with its icon hidden, then with a code point no font draws (U+10FFFD).
    await button.evaluate((el) => ((el.firstElementChild as HTMLElement).style.visibility = 'hidden'));
    const empty = await button.screenshot();
    await button.evaluate((el) => {
      el.firstElementChild!.outerHTML = '<span aria-hidden="true">\u{10FFFD}</span>';
    });
    const missing = await button.screenshot();
    expect(drawn.equals(empty)).toBe(false);
    expect(empty.equals(missing)).toBe(false);
    expect(drawn.equals(missing)).toBe(false);
  });
});
