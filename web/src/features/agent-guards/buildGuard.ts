// The commands the `build` tool may run: this repository's own builds, made here from checked
// options only, so nothing the model writes reaches the shell as text.

export const BUILD_TARGETS = ["check", "test", "dev", "local", "release", "fix"] as const;
export type BuildTarget = (typeof BUILD_TARGETS)[number];

export interface BuildOptions {
  slot?: number;
  public?: boolean;
  apiBase?: "prod";
  publish?: boolean;
  testFilter?: string;
}

export const isBuildTarget = (v: unknown): v is BuildTarget => typeof v === "string" && (BUILD_TARGETS as readonly string[]).includes(v);

/** The files that tell this product's repository from any other project. */
export const PRODUCT_REPOSITORY_MARKS = ["scripts/run-tests", "web/package.json", "CMakeLists.txt"] as const;
const PROJECT_LINE = /^\s*project\(zentrova_desktop\b/m;

/** True when `root` is this product's source tree: its test gate, its page manifest and its CMake project. */
export async function isProductRepository(
  root: string,
  exists: (path: string) => Promise<boolean>,
  read: (path: string) => Promise<string>,
): Promise<boolean> {
  if (!root) return false;
  for (const mark of PRODUCT_REPOSITORY_MARKS) if (!(await exists(mark).catch(() => false))) return false;
  return PROJECT_LINE.test(await read("CMakeLists.txt").catch(() => ""));
}

// A ctest regex: names, dots, stars and alternation; quoted once, never interpreted by the shell.
const TEST_FILTER = /^[A-Za-z0-9_.*|^$:-]{1,200}$/;

export function buildTestOptions(target: BuildTarget, input: Record<string, unknown>): { options: Pick<BuildOptions, "testFilter">; error: string | null } {
  const filter = input.test_filter;
  if (filter === undefined || filter === null || filter === "") return { options: {}, error: null };
  if (target !== "test") return { options: {}, error: "test_filter est réservé au target test." };
  if (typeof filter !== "string" || !TEST_FILTER.test(filter))
    return { options: {}, error: "test_filter invalide : lettres, chiffres et . * | ^ $ : _ - uniquement (200 caractères au plus)." };
  return { options: { testFilter: filter }, error: null };
}

const CONFIGURE = (dir: string, release = false) =>
  `cmake -S . -B ${dir} -G Ninja -DZV_BUILD_PAGE=ON${release ? " -DCMAKE_BUILD_TYPE=Release" : ""} >/dev/null`;
const COMPILE = (dir: string) => `cmake --build ${dir} -j 4`;

/** The shell command of a target, run from the repository's root. */
export function buildCommand(target: BuildTarget, options: BuildOptions = {}): string {
  const dir = options.slot ? `build-slot${options.slot}` : "build";
  switch (target) {
    case "check":
      return `${CONFIGURE(dir)} && ${COMPILE(dir)} && (cd web && npm run check)`;
    case "test": {
      const filter = options.testFilter ? ` -R '${options.testFilter}'` : "";
      return `${CONFIGURE(dir)} && ${COMPILE(dir)} && ctest --test-dir ${dir} --output-on-failure${filter} && (cd web && npm run test)`;
    }
    case "dev":
      // Without the stand-in the app talks to the maker's production API.
      return options.apiBase === "prod" ? `${CONFIGURE(dir)} && ${COMPILE(dir)} && ${dir}/bin/zentrova-desktop` : `make run BUILD=${dir}`;
    case "local":
      return `make build BUILD=${dir}`;
    case "release": {
      const rdir = options.slot ? `build-release-slot${options.slot}` : "build-release";
      const gate = options.public ? `bash scripts/run-tests ${dir} && ` : "";
      return `${gate}${CONFIGURE(rdir, true)} && ${COMPILE(rdir)}`;
    }
    case "fix":
      return `${CONFIGURE(dir)} && bash scripts/run-tests ${dir}`;
  }
}
