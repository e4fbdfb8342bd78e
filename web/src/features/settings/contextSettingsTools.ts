// The agent's context-file settings: read the global ones and the open project's effective
// configuration; replace the files or scan names globally or for the open project.
import { settings } from "$lib/settings";
import {
  CONTEXT_PROJECT_OVERRIDES_KEY,
  effectiveContextConfig,
  getGlobalContextFiles,
  getGlobalScanNames,
  getProjectOverride,
  overrideKey,
  persistGlobalContextFiles,
  persistGlobalScanNames,
  readProjectOverrides,
  type ConfiguredContextFile,
} from "$features/project-context";
import { persistSharedSetting } from "$lib/settings";

const NOTE = "Les changements s’appliquent aux nouvelles conversations ; le prompt courant reste inchangé.";

export function readContextSettings(projectPath: string): string {
  const effective = effectiveContextConfig(projectPath);
  return JSON.stringify(
    {
      global: { files: getGlobalContextFiles(), scan_names: getGlobalScanNames() },
      project_path: projectPath,
      effective: { files: effective.files, scan_names: effective.scanNames, scope: effective.scope },
      note: NOTE,
    },
    null,
    2,
  );
}

function readFiles(raw: unknown): ConfiguredContextFile[] {
  if (!Array.isArray(raw)) throw new Error("files doit être un tableau");
  return raw.map((f, i) => {
    if (!f || typeof f !== "object" || Array.isArray(f)) throw new Error(`files[${i}] doit être un objet`);
    const { path, enabled, label } = f as Record<string, unknown>;
    if (typeof path !== "string" || !path.trim()) throw new Error(`files[${i}].path est requis`);
    if (typeof enabled !== "boolean") throw new Error(`files[${i}].enabled doit être booléen`);
    const entry: ConfiguredContextFile = { path: path.trim(), enabled };
    if (typeof label === "string" && label.trim()) entry.label = label.trim();
    return entry;
  });
}

const scanShown = (s: string) => (s ? s : "désactivé");

export async function updateContextSettings(input: Record<string, unknown>, projectPath: string): Promise<string> {
  const scope = input.scope;
  if (scope !== "global" && scope !== "project") throw new Error("scope doit valoir global ou project");
  const files = input.files === undefined ? undefined : readFiles(input.files);
  let scanNames: string | undefined;
  if (input.scan_names !== undefined) {
    if (typeof input.scan_names !== "string") throw new Error("scan_names doit être une chaîne");
    scanNames = input.scan_names.trim();
  }
  if (files === undefined && scanNames === undefined) throw new Error("fournis files et/ou scan_names");

  if (scope === "global") {
    await persistGlobalContextFiles(files ?? getGlobalContextFiles());
    await persistGlobalScanNames(scanNames ?? getGlobalScanNames());
    const n = getGlobalContextFiles().length;
    return `Réglages de contexte globaux relus : ${n} fichier(s), scan « ${scanShown(getGlobalScanNames())} ». Effet aux nouvelles conversations.`;
  }

  const key = overrideKey(projectPath);
  if (!key) throw new Error("Un projet doit être ouvert pour scope=project");
  const existing = getProjectOverride(projectPath);
  const all = readProjectOverrides();
  all[key] = {
    enabled: true,
    files: files ?? existing?.files ?? getGlobalContextFiles(),
    scanNames: scanNames ?? existing?.scanNames ?? getGlobalScanNames(),
  };
  const text = JSON.stringify(all);
  await persistSharedSetting(CONTEXT_PROJECT_OVERRIDES_KEY, text);
  settings.setItem(CONTEXT_PROJECT_OVERRIDES_KEY, text);
  const effective = effectiveContextConfig(projectPath);
  return `Réglages de contexte du projet relus (scope ${effective.scope}) : ${effective.files.length} fichier(s), scan « ${scanShown(effective.scanNames)} ». Effet aux nouvelles conversations.`;
}
