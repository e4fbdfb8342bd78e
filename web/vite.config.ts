import { defineConfig, type Plugin } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { resolve, sep } from "node:path";
import { readFileSync } from "node:fs";
import { releaseIdentityPlugin } from "./scripts/releaseIdentity.ts";
import { stylesBeforeModuleScripts } from "./scripts/pageHtml.ts";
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

// The modules each page runs before anything is used (its entry's static imports, followed to the
// end) go out in one chunk per set of pages that run them: the engine fetches, parses and links
// each module of a graph on its own, and a hundred small shared chunks cost far more than the same
// bytes in a few files. What only a lazy door imports keeps its own chunks.
function bootChunks(): { plugin: Plugin; name: (id: string) => string | null } {
  const chunkOf = new Map<string, string>();
  const plugin: Plugin = {
    name: "zv-boot-chunks",
    apply: "build",
    buildEnd() {
      chunkOf.clear();
      const pages = new Map<string, string[]>();
      for (const entry of this.getModuleIds()) {
        if (!this.getModuleInfo(entry)?.isEntry || !entry.endsWith(".html")) continue;
        const page = entry.slice(entry.lastIndexOf("/") + 1, -".html".length);
        const seen = new Set<string>();
        const todo = [entry];
        while (todo.length) {
          const id = todo.pop()!;
          if (seen.has(id)) continue;
          seen.add(id);
          todo.push(...(this.getModuleInfo(id)?.importedIds ?? []));
        }
        // The page's own script stays its entry chunk, which imports the others.
        const own = new Set([entry, ...(this.getModuleInfo(entry)?.importedIds ?? [])]);
        for (const id of seen) if (!own.has(id) && !/\.css($|\?)/.test(id)) pages.set(id, [...(pages.get(id) ?? []), page]);
      }
      for (const [id, names] of pages) chunkOf.set(id, names.length > 1 ? "boot-shared" : names[0] === "index" ? "boot" : `${names[0]}-boot`);
    },
  };
  return { plugin, name: (id) => chunkOf.get(id) ?? null };
}
const boot = bootChunks();

// The entry pages ask for their style sheets before their scripts.
function stylesFirst(): Plugin {
  return {
    name: "zv-styles-before-module-scripts",
    apply: "build",
    transformIndexHtml: { order: "post", handler: stylesBeforeModuleScripts },
  };
}

export default defineConfig({
  plugins: [boot.plugin, shellCoreToBridge(), svelte(), releaseIdentityPlugin(), pdfWriterFonts(), stylesFirst()],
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
      output: { codeSplitting: { groups: [{ name: boot.name, includeDependenciesRecursively: false }] } },
      input: {
        index: resolve(root, "index.html"),
        dictation: resolve(root, "dictation.html"),
      },
    },
  },
});
