// The browser stage's global set-up: one headless Chromium for all the files of a run, which each
// file connects to (`startChromium` in chromium.ts); closed after the last file.
import { chromium } from 'playwright-core';
import type { TestProject } from 'vitest/node';

export const executablePath = process.env.ZV_CHROMIUM ?? '/usr/bin/chromium';
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = await chromium.launchServer({ executablePath, args: chromiumArgs });
  project.provide('chromiumEndpoint', server.wsEndpoint());
  return () => server.close();
}
