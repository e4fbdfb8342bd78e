import { availableParallelism } from "node:os";
import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    // Svelte components mount in tests only with the browser build of Svelte.
    resolve: { conditions: ["browser"] },
    test: {
      environment: "node",
      include: ["src/**/*.test.ts", "scripts/**/*.test.ts"],
      // A test that checks sanitized output where the sanitizer does nothing fails by name; waits
      // poll with bounds a loaded machine keeps.
      setupFiles: ["src/features/markdown/testing/sanitizerSetup.ts", "src/lib/testing/loadedMachineSetup.ts"],
      passWithNoTests: true,
      // One file per core (vitest keeps one core for itself by default, a single worker on two
      // cores): the test files wait on real tools and child processes as much as they compute.
      maxWorkers: availableParallelism(),
      // A test that takes 100 ms on a quiet machine can take seconds beside other work.
      testTimeout: 30_000,
      hookTimeout: 30_000,
      // happy-dom rejects a cancelled animation's `finished` promise without marking it handled, as
      // browsers do; Svelte cancels its transitions when a component is destroyed mid-way.
      onUnhandledError: (error) => !(error.name === "AbortError" && error.message === "The animation was canceled."),
    },
  }),
);
