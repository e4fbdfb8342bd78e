// The page's layers, bottom-up. A feature imports only its own layer and the layers below it, never
// in a circle, and another feature only through that feature's index.ts. A new feature is one entry
// here, in the lowest layer that holds everything it imports.
const LAYERS = [
  // The shell's page API and the shared toolbox: bridge, settings, ui, keybindings, diagnostics,
  // the dictation port.
  { name: "lib", paths: ["src/shell", "src/lib", "src/styles"] },
  // The chat core and the formats: transport, records, persistence, the project's files, Markdown,
  // containers, readers and writers.
  {
    name: "core",
    features: [
      "chat", "file-kinds", "call-metrics", "context-metrics", "turn-notes", "images", "network-audit", "parked-fix", "ke-auto",
      "project-context", "containers", "data-tables", "pdf-writer", "pdf-forms", "office-readers",
      "office-writers", "documents", "markdown", "timeline", "plan-timeline", "builtin-skills", "tariff-engine", "speech",
      "variant-diff", "payload-dumps", "step-diff",
    ],
  },
  // The agent: tool catalogue and system prompt, guards, the loop and its executors, context build,
  // skills, slash commands, write guards, output tools and the journeys' logic.
  {
    name: "agent",
    features: [
      "agent", "agent-guards", "agent-loop", "context-build", "skills", "slash-commands", "write-guards",
      "output-tools", "table-writer", "office-edits", "projects", "procedures", "quote-journey",
      "session-state", "session-checkout", "send-flow", "repair-recovery", "peripheral-tools", "dropped-files", "my-reports", "ui-issue", "fix-gates",
      "fix-preflight",
      "dictation-door", "dictation", "lifecycle", "account", "mock-stream", "conversation-reading", "chat-store",
    ],
  },
  // The views: chat view, cards, status line, settings, side panel, history, panels, dashboards.
  {
    name: "views",
    features: [
      "composer", "tabs", "chat-view", "transcript", "tool-cards", "statusline", "settings", "side-panel", "history", "tab-cards",
      "sub-agents", "repair-dashboard", "welcome", "guided-tour", "docs-view", "tariff-panel", "side-by-side",
      "appearance", "dictation-popup", "fs-consent", "updater",
    ],
  },
  // The application root: boots, installs the registrations and wires the others together.
  { name: "root", features: ["app-root", "boot"], paths: ["src/main.ts", "src/dictation.ts"] },
];

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const pathsOf = (layer) => [
  ...(layer.paths ?? []).map((p) => `^${escape(p)}(/|$)`),
  ...(layer.features ?? []).map((f) => `^src/features/${escape(f)}/`),
];

// Tests, benchmarks and test kits may reach across layers to set up what they check.
const TEST_FILES = [
  "\\.test\\.ts$",
  "\\.bench\\.ts$",
  "\\.testkit\\.ts$",
  "/testing/",
  "/testing\\.ts$",
  "/test[A-Z][A-Za-z]*\\.ts$",
];

const upward = LAYERS.slice(0, -1).map((layer, i) => ({
  name: `no-upward-from-${layer.name}`,
  comment: `The ${layer.name} layer imports nothing above it.`,
  severity: "error",
  from: { path: pathsOf(layer) },
  to: { path: LAYERS.slice(i + 1).flatMap(pathsOf) },
}));

const placed = LAYERS.flatMap(pathsOf);

module.exports = {
  forbidden: [
    {
      name: "no-circular",
      comment: "No module reaches itself through its imports.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "no-feature-circles",
      comment: "Features import each other in one direction only.",
      severity: "error",
      scope: "folder",
      from: { path: "^src/features/[^/]+$" },
      to: { path: "^src/features/[^/]+$", circular: true },
    },
    ...upward,
    {
      name: "through-the-index",
      comment: "Another feature is reached through its index.ts, never its inner files.",
      severity: "error",
      from: { path: "^src/features/([^/]+)/" },
      to: { path: "^src/features/", pathNot: ["^src/features/$1/", "^src/features/[^/]+/index\\.ts$"] },
    },
    {
      name: "entries-through-the-index",
      comment: "The page's entry modules reach features through their index.ts too.",
      severity: "error",
      from: { path: "^src/[^/]+\\.ts$" },
      to: { path: "^src/features/", pathNot: "^src/features/[^/]+/index\\.ts$" },
    },
    {
      name: "placed-in-a-layer",
      comment: "Every feature is listed in one layer above.",
      severity: "error",
      from: { path: "^src/", pathNot: placed },
      to: {},
    },
  ],
  options: {
    includeOnly: "^src/",
    exclude: { path: TEST_FILES },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
    enhancedResolveOptions: {
      extensions: [".ts", ".js", ".svelte", ".json"],
      conditionNames: ["import", "browser", "svelte", "default"],
    },
    reporterOptions: {
      dot: {
        collapsePattern: "^src/(features/[^/]+|lib|shell|styles)",
      },
    },
  },
};
