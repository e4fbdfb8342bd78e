// The page benchmark runs with the browser tests' tools (playwright-core, the harness), from
// tests/e2e: `npx vitest run --root ../../bench/page --config ../../bench/page/vitest.config.mjs`.
export default {
  test: {
    include: ['*.pagebench.ts'],
    globals: true,
    testTimeout: 900_000,
    hookTimeout: 900_000,
    fileParallelism: false,
  },
};
