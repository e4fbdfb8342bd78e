import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['**/*.e2e.ts'],
    exclude: ['node_modules/**'],
    // Bounds for a busy machine: a wait ends as soon as its state holds, so only a failure
    // pays them.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 20_000 } },
    // The files run one after another (the maker stand-in's port is built into the page), in one
    // worker that keeps Playwright and the harness loaded between them, against one Chromium.
    fileParallelism: false,
    pool: 'forks',
    poolOptions: { forks: { singleFork: true } },
    isolate: false,
    globalSetup: ['./chromium.setup.ts'],
  },
});
