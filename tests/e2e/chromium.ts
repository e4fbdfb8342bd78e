// Debian's Chromium as the browser tests start it: the run's own, started once by the global
// set-up, to which each file connects and gets contexts of its own that its `close()` ends; or,
// for a file that needs other switches (a fake microphone), one of its own.
import { chromium, type Browser } from 'playwright-core';
import { inject } from 'vitest';
import { chromiumArgs, executablePath } from './chromium.setup';

declare module 'vitest' {
  export interface ProvidedContext {
    chromiumEndpoint?: string;
  }
}

const fakeMediaArgs = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

export async function startChromium({ fakeMedia = false }: { fakeMedia?: boolean } = {}): Promise<Browser> {
  const shared = fakeMedia ? undefined : inject('chromiumEndpoint');
  if (shared) return chromium.connect(shared);
  return chromium.launch({ executablePath, args: fakeMedia ? [...fakeMediaArgs, ...chromiumArgs] : chromiumArgs });
}
