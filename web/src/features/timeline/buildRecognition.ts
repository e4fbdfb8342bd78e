// Which shell commands are build runs, and the plan of steps each kind of run follows.
// The native half builds with CMake and Ninja (tests with ctest, cache ccache), the page with
// npm run, tsc, svelte-check, Vitest and Vite; the repository's own scripts keep their names.

export type BuildKind = "ke-fix" | "dev" | "release" | "local" | "native-compile" | "page-check" | "page-test" | "unknown";

export interface BuildStep {
  key: string;
  label: string;
  sub: string;
  simulated?: boolean;
}

export interface BuildPlan {
  kind: BuildKind;
  steps: BuildStep[];
}

export const NATIVE_NAME = "C++";
export const NATIVE_STEP = "cpp";
export const NATIVE_TESTS_STEP = "cpp-tests";

const step = (key: string, label: string, sub: string): BuildStep => ({ key, label, sub });

const TYPECHECK = step("typecheck", "Typecheck", "tsc + svelte-check");
const TESTS = step("tests", "Tests", "vitest (pre-merge)");
const NATIVE_TESTS = step(NATIVE_TESTS_STEP, `Tests ${NATIVE_NAME}`, "ctest");
const FIX_COMPILE = step("compile", "Compile", "cmake --build --target check (cache chaud)");
const DEV_STEPS = [
  step("init", "Initialisation", "lancement commande"),
  step("seed", "Cache", "seed CoW / donor"),
  step("frontend", "Frontend", "vite + npm"),
  step(NATIVE_STEP, NATIVE_NAME, "cmake + ccache"),
  step("ready", "Prêt", "app utilisable / process ouvert"),
];
const FIX_STEPS = [TYPECHECK, TESTS, NATIVE_TESTS, FIX_COMPILE];
const COMPILE = step("compile", "Compile", `cmake --build (vite + ${NATIVE_NAME})`);
const BUNDLE = step("bundle", "Bundle", "bundle + signature");
const SWAP = step("swap", "Installation", "remplacement dans /Applications");
const FINALIZE = step("swap", "Finalisation", "artefacts release vérifiés");
const NOTARIZE = step("notarize", "Notarisation", "notarisation de la plateforme");
const PUBLISH = step("publish", "Publication", "upload Cellar / manifeste updater");
const SIMULATED_PUBLISH: BuildStep = { key: "publish", label: "Publication simulée", sub: "aucun upload · relancer avec --go", simulated: true };
const PUBLIC_TESTS = step("tests", "Tests publics", "vitest complet + guards");

/** Every step a run may report, in display order. */
export const KNOWN_BUILD_STEPS: readonly BuildStep[] = [...DEV_STEPS, ...FIX_STEPS, BUNDLE, FINALIZE, NOTARIZE, PUBLISH];

export const KE_FIX_PLAN: BuildPlan = { kind: "ke-fix", steps: FIX_STEPS };

const plan = (kind: BuildKind, steps: BuildStep[]): BuildPlan => ({ kind, steps });

const KE_FIX = /(?:^|[\s;&|(/])ke-fix-build\.sh(?=[\s;&"]|$)/;
export const isKeFixBuildCommand = (command: string): boolean => KE_FIX.test(command);

// The start of a simple command: text start or a separator, spaces, then NAME=value assignments.
const AT_START = String.raw`(?:^|&&|\|\||[;&|\n])\s*(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*`;
const FOLDER = String.raw`(?:[^\s;&|]*/)?`;
const SCRIPT = String.raw`(?:(?:bash|powershell|powershell\.exe|python|python3)\s+)?(?:\./)?${FOLDER}(?:dev\.sh|dev-ready\.sh|build-local\.sh|build-local\.ps1|build-release\.sh|build-release\.py)(?=[\s;&|]|$)`;
const NATIVE = String.raw`(?:cmake\s+--build\b|ctest\b)`;
const KEB = String.raw`(?:(?:\./|bash\s+)?${FOLDER}keb(?=[\s;&|]|$))`;
const NPM_RUN = String.raw`npm\s+run\s+(?:check|test|build|build:local|start)(?=[\s;&|]|$)`;
const PAGE_TOOLS = String.raw`(?:npx\s+)?(?:tsc\b|svelte-check\b|vitest\s+run\b|vite\s+build\b)`;
const RAW_BUILD = new RegExp(`${AT_START}(?:${SCRIPT}|${NATIVE}|${KEB}|${NPM_RUN}|${PAGE_TOOLS})`);

export function isRawBuildCommand(command: string): boolean {
  if (!command.trim() || isKeFixBuildCommand(command)) return false;
  return RAW_BUILD.test(command);
}

const MARKER_LINE = /^::ke-build::\s/m;
export const hasBuildMarkers = (output: string): boolean => MARKER_LINE.test(output);

export const isBuildRun = (run: { command: string; hasBuildMarkers: boolean }): boolean => isRawBuildCommand(run.command) || run.hasBuildMarkers;

const AFTER = String.raw`(?:^|[\s;&|/])`;
const KEB_WORD = new RegExp(`${AFTER}keb(?=[\\s;&|]|$)`);
const SCRIPT_LABELS = ["ke-fix-build.sh", "dev-ready.sh", "dev.sh", "build-release.sh", "build-release.py", "build-local.sh"];

function nativeLabel(command: string): string | null {
  if (/\bctest\b/.test(command)) return "ctest";
  if (/\bcmake\s+--build\b/.test(command)) return /--target\s+check\b/.test(command) ? "cmake --build --target check" : "cmake --build";
  return null;
}

export function buildLabel(command: string): string {
  if (!command.trim()) return "build";
  const script = SCRIPT_LABELS.find((name) => command.includes(name));
  if (script) return script;
  const native = nativeLabel(command);
  if (native) return native;
  const npm = /npm\s+run\s+(check|test)\b/.exec(command);
  if (npm) return `npm run ${npm[1]}`;
  if (KEB_WORD.test(command)) return "keb";
  return "build";
}

const has = (command: string, re: RegExp) => re.test(command);

export function buildPlanFromCommand(command: string): BuildPlan {
  if (isKeFixBuildCommand(command)) return plan("ke-fix", FIX_STEPS);
  if (has(command, new RegExp(`${AFTER}(?:dev\\.sh|dev-ready\\.sh)(?=[\\s;&|"]|$)`)) || has(command, /npm\s+run\s+start\b/)) return plan("dev", DEV_STEPS);
  const kebRelease = /(?:^|[\s;&|/])keb\s+(?:[^;&|]*\s)?(-r|-rp|--release|--public)(?=\s|$)/.exec(command);
  if (has(command, /build-release\.(?:sh|py)\b/) || kebRelease) {
    const kebPublish = /(?:^|[\s;&|/])keb\s+(?:[^;&|]*\s)?-rp(?=\s|$)/.test(command);
    const publish = /publish-release\.(?:sh|py|ps1)\b/.test(command) || kebPublish;
    const isPublic = /(?:^|\s)--public(?=\s|$)/.test(command);
    const go = (kebPublish && isPublic) || /(?:^|\s)--go(?=\s|$)/.test(command) || /(?:^|\s)DRY_RUN=0(?=\s|$)/.test(command);
    const steps = [...(isPublic ? [PUBLIC_TESTS] : []), COMPILE, BUNDLE, FINALIZE];
    if (publish) steps.push(isPublic && !go ? SIMULATED_PUBLISH : PUBLISH);
    return plan("release", steps);
  }
  if (has(command, /build-local\.(?:sh|ps1)\b/) || has(command, /npm\s+run\s+build:local\b/) || KEB_WORD.test(command)) return plan("local", [COMPILE, BUNDLE, SWAP]);
  if (has(command, /\bcmake\s+--build\b|\bctest\b|\bvite\s+build\b|npm\s+run\s+build\b/)) return plan("native-compile", [step("compile", "Compile", "cmake")]);
  if (has(command, /npm\s+run\s+check\b|\btsc\b|\bsvelte-check\b/)) return plan("page-check", [TYPECHECK]);
  if (has(command, /npm\s+run\s+test\b|\bvitest\s+run\b|vitest-affected\.sh\b/)) return plan("page-test", [step("tests", "Tests", "vitest")]);
  return plan("unknown", [step("compile", "Compile", "cmake")]);
}
