// `build`: this product's own builds, started as background jobs that wake the agent when done.
// Other projects build through run_bash.
import { buildCommand, buildTestOptions, isBuildTarget, isProductRepository, type BuildOptions } from "$features/agent-guards";
import { readText, safeExists } from "$features/project-context";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs } from "../types";
import { startBackground } from "./shell";

export const NOT_PRODUCT_REPOSITORY_TEXT =
  "build ne sert qu'au dépôt source de Zentrova Desktop (scripts/run-tests, web/package.json et CMakeLists.txt du projet zentrova_desktop introuvables ici). Pour construire un autre projet, lance sa commande avec run_bash.";
export const API_BASE_TEXT = 'api_base est réservé au target dev et accepte uniquement "prod".';
export const PUBLISH_TEXT = "publish : ce dépôt n'a pas d'étape de publication ; la release est construite localement sans être envoyée.";

/** Sandboxed targets only read and write the build folders; the others start the app or install it. */
const SANDBOXED = new Set(["check", "test"]);

export async function buildTool({ call, input, projectPath, context }: ExecutorArgs): Promise<ToolOutcome> {
  const target = input.target;
  if (!isBuildTarget(target))
    return failure(`target invalide : "${typeof target === "string" ? target : String(target ?? "")}". Valeurs acceptées : check | test | dev | local | release | fix.`);
  const at = (path: string) => `${projectPath.replace(/\/+$/, "")}/${path}`;
  const product = await isProductRepository(
    projectPath,
    (path) => safeExists(projectPath, at(path)),
    (path) => readText(projectPath, at(path)),
  );
  if (!product) return failure(NOT_PRODUCT_REPOSITORY_TEXT);
  const options: BuildOptions = {};
  if (typeof input.slot === "number" && Number.isInteger(input.slot) && input.slot >= 1 && input.slot <= 99) options.slot = input.slot;
  if (input.public === true) options.public = true;
  if (input.api_base !== undefined && input.api_base !== null) {
    if (input.api_base !== "prod" || target !== "dev") return failure(API_BASE_TEXT);
    options.apiBase = "prod";
  }
  const tests = buildTestOptions(target, input);
  if (tests.error) return failure(tests.error);
  Object.assign(options, tests.options);
  if (input.publish === true && target === "release") return failure(PUBLISH_TEXT);
  return startBackground({
    command: buildCommand(target, options),
    projectPath,
    cwd: projectPath,
    convId: context.convId,
    jobId: `bg-${call.id}`,
    sandbox: SANDBOXED.has(target),
    wakeOnDone: true,
    reason: `build ${target} terminé`,
    autoBackgrounded: false,
    autoWakeOnDone: false,
  });
}
