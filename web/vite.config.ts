import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { resolve } from "node:path";

const root = import.meta.dirname;

export default defineConfig({
  plugins: [svelte()],
  resolve: {
    alias: {
      $lib: resolve(root, "src/lib"),
      $shell: resolve(root, "src/shell"),
      $features: resolve(root, "src/features"),
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        dictation: resolve(root, "dictation.html"),
      },
    },
  },
});
