// The settings screen's catalogue: ten categories and their sections with French search words.
// The screen and the agent's `open_settings` read this one table.
import { keybindings } from "$lib/keybindings";

export interface SettingsCategory {
  id: string;
  label: string;
}

export interface SettingsItem {
  id: string;
  category: string;
  title: string;
  keywords: string;
  devOnly?: boolean;
}

export const SETTINGS_CATEGORIES: readonly SettingsCategory[] = Object.freeze([
  { id: "general", label: "Général" },
  { id: "appearance", label: "Apparence" },
  { id: "chat", label: "Chat & IA" },
  { id: "connectors", label: "Connecteurs" },
  { id: "memory", label: "Skills / mémoire" },
  { id: "dictation", label: "Dictée vocale" },
  { id: "sound", label: "Son" },
  { id: "shortcuts", label: "Raccourcis" },
  { id: "privacy", label: "Confidentialité" },
  { id: "advanced", label: "Avancé" },
]);

const item = (id: string, category: string, title: string, keywords: string): SettingsItem => ({ id, category, title, keywords });

export const SETTINGS_ITEMS: readonly SettingsItem[] = Object.freeze([
  item("account", "general", "Connexion", "compte connexion login deconnexion cle api kelvra email abonnement"),
  item("connections", "connectors", "Connexions", "connecteurs connexions google microsoft calendrier contacts notes base donnees postgres fichiers deposes"),
  item("imageGeneration", "chat", "Génération d’images", "images generation cle image dessin illustration glossaire termes"),
  item("defaultProject", "general", "Projet par défaut", "projet defaut demarrage dossier recent ouverture"),
  item("autoUpdate", "general", "Mises à jour", "mise a jour update automatique version installation"),
  item("reset", "general", "Réinitialisation", "reinitialiser reset defaut effacer restaurer reglages"),
  item("theme", "appearance", "Apparence", "theme clair sombre dark light auto zoom interface taille affichage onglets disposition horizontale verticale côté"),
  item("skills", "memory", "Skills", "skills memoire dossiers contexte fichiers agents instructions"),
  item("voice", "dictation", "Dictée vocale", "dictee voix micro microphone transcription modele local glossaire"),
  item("replySound", "sound", "Son fin de réponse", "son fin reponse notification bip alerte"),
  item("tts", "sound", "Voix de l’assistant", "voix lecture vocale tts synthese parole assistant"),
  item("shortcuts", "shortcuts", "Raccourcis", "raccourcis clavier keybindings zoom onglet dictee fenetre"),
  item("telemetry", "privacy", "Télémétrie", "telemetrie erreurs rapports anonyme identifiant"),
  item("zdr", "privacy", "Zéro conservation (ZDR)", "zdr zero conservation retention modeles confidentialite"),
  item("bugReporterApi", "privacy", "Envoi direct du Bug Reporter", "bug reporter envoi direct programmes locaux token"),
  item("networkActivity", "privacy", "Activité réseau", "reseau activite journal destinations requetes"),
  item("legal", "privacy", "Informations légales", "legal cgu mentions confidentialite politique"),
  item("unsafeBash", "advanced", "Bash hors sandbox", "bash sandbox shell avance npm git curl unsafe terminal"),
  item("claudeCli", "advanced", "Claude Code et Git vers GitHub", "claude code cli git github push pull"),
]);

export const categoryLabel = (id: string): string => SETTINGS_CATEGORIES.find((c) => c.id === id)?.label ?? id;

/** The category an opening asks for: "voice" is the dictation one; anything unknown is General. */
export function openingCategory(requested: string | null | undefined): string {
  if (requested === "voice") return "dictation";
  return SETTINGS_CATEGORIES.some((c) => c.id === requested) ? (requested as string) : "general";
}

/** Sections shown: the category's without search text, else every section whose title and words hold it. */
export function visibleSections(category: string, search: string): SettingsItem[] {
  const q = search.trim().toLowerCase();
  if (!q) return SETTINGS_ITEMS.filter((s) => s.category === category && !s.devOnly);
  return SETTINGS_ITEMS.filter((s) => !s.devOnly && `${s.title.toLowerCase()} ${s.keywords}`.includes(q));
}

export const visibleCategories = (): SettingsCategory[] => SETTINGS_CATEGORIES.filter((c) => SETTINGS_ITEMS.some((s) => s.category === c.id && !s.devOnly));

export interface SettingsTarget {
  category: string;
  section: SettingsItem | null;
}

/** A section or category id, trimmed; throws the list of known ids for anything else. */
export function resolveSettingsTarget(raw: unknown): SettingsTarget {
  const id = typeof raw === "string" ? raw.trim() : "";
  if (SETTINGS_CATEGORIES.some((c) => c.id === id)) return { category: id, section: null };
  const section = SETTINGS_ITEMS.find((s) => s.id === id);
  if (section) return { category: section.category, section };
  const known = [...SETTINGS_CATEGORIES.map((c) => c.id), ...SETTINGS_ITEMS.map((s) => s.id)].join(", ");
  throw new Error(`Réglage inconnu « ${id} ». Connus : ${known}.`);
}

/** "Réglages (<binding>) › <category> › « <title> »". */
export function settingsPath(target: SettingsTarget, binding: string = keybindings.format("openSettings")): string {
  const steps = [`Réglages (${binding})`, categoryLabel(target.category)];
  if (target.section) steps.push(`« ${target.section.title} »`);
  return steps.join(" › ");
}

export interface OpenSettingsPorts {
  /** The screen's category button whose label holds the text, when the screen is open. */
  clickOpenCategory(label: string): boolean;
  dispatch(event: string, detail: unknown): void;
}

const domPorts: OpenSettingsPorts = {
  clickOpenCategory(label) {
    const buttons = [...document.querySelectorAll<HTMLButtonElement>("[data-settings-screen] [data-settings-category]")];
    const button = buttons.find((b) => (b.textContent ?? "").includes(label));
    button?.click();
    return !!button;
  },
  dispatch: (event, detail) => window.dispatchEvent(new CustomEvent(event, { detail })),
};

/** The agent's `open_settings`: shows where a setting lives, changing nothing. */
export function openSettingsTool(input: Record<string, unknown>, ports: OpenSettingsPorts = domPorts): string {
  const target = resolveSettingsTarget(input.setting);
  const label = categoryLabel(target.category);
  if (!ports.clickOpenCategory(label)) ports.dispatch("zentrova:open-settings", { category: target.category });
  return `Ouvert, rien changé. Chemin à donner à l'utilisateur : ${settingsPath(target)}.`;
}
