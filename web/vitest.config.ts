import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    // Svelte components mount in tests only with the browser build of Svelte.
    resolve: { conditions: ["browser"] },
    test: {
      environment: "node",
      include: ["src/**/*.test.ts"],
      passWithNoTests: true,
    },
  }),
);
