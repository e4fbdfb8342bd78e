// A wrong path given to read_file: files of a near name under the working root, the one that
// can stand in for it, and the not-found text that keeps the model searching.
import { invoke } from "$lib/bridge";
import { normalizeToolPath } from "../toolPaths";

export interface NearbyFiles {
  /** Absolute paths of the files listed for the wanted name's stem. */
  nearbyFiles: string[];
  /** The single listed file whose name is the wanted one, letter case aside. */
  recovered: string | null;
}

const lastComponent = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "").split("/").pop()?.trim() ?? "";

export async function recoverNearbyFile(path: string, root: string): Promise<NearbyFiles> {
  const none = { nearbyFiles: [], recovered: null };
  const name = lastComponent(path);
  if (!root || !name || name === "*" || name === "**") return none;
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (!stem || /[*?[\]{}]/.test(stem)) return none;
  let listed: { path: string; is_dir?: boolean }[] = [];
  try {
    listed = (await invoke<{ path: string; is_dir?: boolean }[]>("list_files_glob", {
      args: { project_path: root, pattern: `**/${stem}*`, limit: 25, include_dirs: false },
    })) ?? [];
  } catch {
    listed = [];
  }
  const nearbyFiles = listed.filter((e) => !e.is_dir).map((e) => normalizeToolPath(`${root}/${e.path}`));
  const same = nearbyFiles.filter((p) => lastComponent(p).toLowerCase() === name.toLowerCase());
  return { nearbyFiles, recovered: same.length === 1 ? same[0]! : null };
}

export function notFoundText(path: string, nearby: readonly string[], root: string, resolved: string): string {
  const candidates = nearby.length
    ? ["Fichier(s) au nom proche (extension/casse ignorées) :", ...nearby.map((p) => `- ${p}`), "Lis le bon candidat avec read_file avant de répondre."]
    : ["Aucun candidat proche trouvé automatiquement."];
  return [
    `Fichier introuvable au chemin exact : ${path}.`,
    `Recherche effectuée dans : ${root}.`,
    `Chemin absolu sondé : ${resolved}.`,
    "",
    ...candidates,
    "",
    "Ne conclus PAS que le fichier est absent et ne demande PAS encore au user de vérifier le chemin. Élargis d'abord la recherche :",
    "- list_files avec un motif large autour du nom : **/*<mot-clé>*",
    "- search_files sur les mots-clés du nom ou du sujet",
    "- list_files '**/*' si le dossier est incertain, puis read_file sur le candidat.",
  ].join("\n");
}

// --- guidance of the listing and search tools when they find nothing ----------------------------

export function noMatchText(pattern: string, root: string): string {
  return [
    `Aucun fichier ne correspond ${pattern ? `au motif "${pattern}"` : "à ce motif"} (casse et extension déjà ignorées).`,
    ...(root ? [`Recherche effectuée dans : ${root}.`] : []),
    "Ne conclus PAS que le fichier est absent et ne demande PAS encore le nom exact à l'utilisateur — élargis d'abord la recherche :",
    "- motif plus large autour d'un mot-clé : list_files **/*<mot-clé>*",
    "- recherche dans le CONTENU des fichiers : search_files sur les mots-clés du sujet",
    "- arborescence du projet : list_files avec '**/*' (puis cible le bon dossier)",
    "Ne reviens vers l'utilisateur qu'après avoir épuisé ces pistes.",
  ].join("\n");
}

export function noHitText(pattern: string, root: string): string {
  return [
    `Aucun match ${pattern ? `pour "${pattern}"` : "pour ce motif"}.`,
    ...(root ? [`Recherche effectuée dans : ${root}.`] : []),
    "Avant d'abandonner ou de demander à l'utilisateur, essaie une variante :",
    "- un terme plus court ou un seul mot-clé (la regex est insensible à la casse)",
    "- retire le filtre glob pour chercher dans tout le projet",
    "- list_files pour repérer les fichiers candidats, puis read_file dessus.",
  ].join("\n");
}

export const DATA_FILES_HINT =
  "Fichiers de données : query_data les filtre, agrège et joint entre fichiers, calcul exact ; read_file en rend le profil.";
