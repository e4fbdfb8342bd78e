import { defineConfig, type Plugin } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { resolve, sep } from "node:path";
import { readFileSync } from "node:fs";
import { releaseIdentityPlugin } from "./scripts/releaseIdentity.ts";
import { FONT_FILES, FONT_SOURCE_DIR } from "./src/features/pdf-writer/fontFiles.ts";

const root = import.meta.dirname;
const shellDir = resolve(root, "src/shell") + sep;
const shellCore = resolve(root, "src/shell/core.ts");
const bridge = resolve(root, "src/lib/bridge.ts");

// Page modules that import the shell's core get the command bridge, so every back-end call
// of the page is counted; the shell's own modules and the bridge keep the real core.
function shellCoreToBridge(): Plugin {
  return {
    name: "zv-shell-core-to-bridge",
    enforce: "pre",
    async resolveId(source, importer, options) {
      if (!importer || importer === bridge || importer.startsWith(shellDir)) return null;
      if (!/(^|\/)core(\.ts)?$/.test(source) && !source.startsWith("$shell/")) return null;
      const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
      return resolved && resolved.id === shellCore ? bridge : null;
    },
  };
}

// The fonts the PDF writer embeds become page assets under fonts/, fetched at their first use.
function pdfWriterFonts(): Plugin {
  const files: readonly string[] = Object.values(FONT_FILES);
  return {
    name: "zv-pdf-writer-fonts",
    configureServer(server) {
      server.middlewares.use("/fonts", (req, res, next) => {
        const file = (req.url ?? "").replace(/^\//, "");
        if (!files.includes(file)) return next();
        res.setHeader("Content-Type", "font/ttf");
        res.end(readFileSync(resolve(FONT_SOURCE_DIR, file)));
      });
    },
    generateBundle() {
      for (const file of files) this.emitFile({ type: "asset", fileName: `fonts/${file}`, source: readFileSync(resolve(FONT_SOURCE_DIR, file)) });
    },
  };
}

export default defineConfig({
  plugins: [shellCoreToBridge(), svelte(), releaseIdentityPlugin(), pdfWriterFonts()],
  resolve: {
    alias: {
      $lib: resolve(root, "src/lib"),
      $shell: resolve(root, "src/shell"),
      $features: resolve(root, "src/features"),
    },
  },
  // The Markdown render worker is a same-origin module script in assets/, which the page's
  // policy allows (worker-src 'self').
  worker: { format: "es" },
  build: {
    // Each native build folder gets its own copy, so parallel builds never race on one folder.
    outDir: process.env.ZV_WEB_OUT_DIR || "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rollupOptions: {
      // A dynamic import that cannot split its module off (another static import keeps it in the
      // same chunk) silently puts that module back into the boot script: stop the build instead.
      onwarn(warning, warn) {
        if (warning.code === "INEFFECTIVE_DYNAMIC_IMPORT") throw new Error(warning.message);
        warn(warning);
      },
      input: {
        index: resolve(root, "index.html"),
        dictation: resolve(root, "dictation.html"),
      },
    },
  },
});
