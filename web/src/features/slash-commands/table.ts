// The built-in slash commands, in the order the menu and the help show them, with the names the
// public flavor hides.

export type Flavor = "public" | "developer";

export interface SlashCommand {
  /** With its leading slash, lower case. */
  name: string;
  description: string;
  devOnly?: boolean;
  liveApply?: boolean;
  forwardToLLM?: boolean;
  renamedFrom?: string[];
  skillPath?: string;
  projectRoot?: string;
}

const row = (name: string, description: string, flags: Omit<SlashCommand, "name" | "description"> = {}): SlashCommand =>
  Object.freeze({ name, description, ...flags });

export const BUILTIN_SLASH_COMMANDS: readonly SlashCommand[] = Object.freeze([
  row("/help", "Afficher la liste des commandes"),
  row("/bienvenue", "Rejouer le tour guidé"),
  row("/new", "Nouvelle conversation (réinitialise conv_id) — dev-only", { devOnly: true }),
  row("/clear", "Effacer la conversation (réinitialise conv_id)"),
  row("/history", "Ouvrir l'historique des conversations"),
  row("/open", "Ouvrir un projet récent (/open, /open <dossier>)"),
  row("/resume", "Restaurer une conversation sans clic (/resume, /resume 2, /resume <titre|convId>)"),
  row("/rename", "Renommer la conversation courante (/rename <nouveau titre>)", { liveApply: true }),
  row("/model", "Changer le modèle (↑↓ Enter, ou /model <id>)"),
  row("/peek", "Afficher le contexte projet utile (mémoire, refs/logs, git) sans passer par l’IA"),
  row("/trust", "Mode trust : auto-approve write tools (off|on|status|default on|default off|default status)", { liveApply: true }),
  row("/memory", "Mémoire vivante Velmora : explorer le projet et écrire sa documentation (refs, log, index)", { forwardToLLM: true }),
  row("/checkout", "Clôturer la session (collecte git + récap)", { forwardToLLM: true }),
  row("/ke-tldr", "Mode TLDR : forcer Zentrova aux réponses extra-courtes (off|on|status)", { liveApply: true, renamedFrom: ["/tldr"] }),
  row("/ke-cdx", "Codex (CDX) : activer/désactiver le transport Codex du modèle courant (on|off|status)", { liveApply: true, renamedFrom: ["/cdx"] }),
  row("/ke-vs", "Mode vs : 2 IA côte à côte (/ke-vs · /ke-vs split · /ke-vs git · /ke-vs off)", { renamedFrom: ["/vs"] }),
  row("/ke-fix-chirurgie", "Chirurgien Devodazi : active la skill avec ton brief (exempté du mode plan ke-fix) · `cleanup <id8>` nettoie un Devodazi"),
  row("/ke-vault", "Vault Mode : run_bash dans une VM Lima isolée (on|off|status)", { liveApply: true, renamedFrom: ["/vault"] }),
  row("/ke-export", "Exporter la conversation courante (.md)", { renamedFrom: ["/export"] }),
  row("/ke-replay", "Rejouer un scénario de test figé (/ke-replay, /ke-replay <scenario>)"),
  row("/ke-simuler-merge", "Simuler un merge : 8 scénarios et durées réglables, sans effet réel"),
  row("/ke-save", "Figer la conversation courante comme scénario (/ke-save [description])"),
  row("/ke-cfg", "Ouvrir le control panel CSS", { renamedFrom: ["/cfg"] }),
  row("/ke-rewind", "Rembobiner la conversation jusqu'à un message choisi (/ke-rewind, /ke-rewind <n>)", { renamedFrom: ["/rewind"] }),
  row("/ke-handover", "Passation autonome : complète le session_state puis reprend dans un nouvel onglet", { forwardToLLM: true, renamedFrom: ["/handover"] }),
  row("/ke-takeover", "Reprendre une conversation active dans un nouvel onglet (/ke-takeover puis choisir, ou /ke-takeover <n|titre>)", { renamedFrom: ["/takeover"] }),
  row("/ke-auto", "Mode autonome : décompose un objectif en tasklist + itère jusqu'à complétion", { forwardToLLM: true }),
  row("/ke-mock", "Dev/TCR : injecte un message d'exemple. Usage : /ke-mock start|gate", { renamedFrom: ["/mock"] }),
  row("/ke-mic-test", "TCR-only : simule rampe niveau micro pour valider halo", { renamedFrom: ["/mic-test"] }),
  row("/ke-screenshot", "TCR-only : capture webview Zentrova (zéro popup) → ~/Downloads/halo-<tag>.b64 ; `os <tag>` force la voie OS", { renamedFrom: ["/screenshot"] }),
]);

export const HIDDEN_COMMAND_PREFIXES: readonly string[] = Object.freeze(["ke-", "ker-", "keqv-", "k-"]);

/** The two commands that start the tab over with a new conversation. */
export const isResetCommand = (text: string): boolean => text === "/new" || text === "/clear";

export function isHiddenCommandName(name: string): boolean {
  const bare = name.startsWith("/") ? name.slice(1) : name;
  return HIDDEN_COMMAND_PREFIXES.some((p) => bare.startsWith(p));
}

const REPAIR_FIX = ["ke-fix", "ke-old-ui-fix", "ke-fix-fix"];
export const REPAIR_FIX_SKILLS: ReadonlySet<string> = new Set(REPAIR_FIX);
const REPAIR_WORKFLOW = new Set([...REPAIR_FIX, "ke-auto", "ke-tcr", "k-formatter"]);

/** A repair-workflow skill needs an open project. */
export function isRepairWorkflowSkill(name: string): boolean {
  const bare = name.replace(/^\//, "");
  return REPAIR_WORKFLOW.has(bare) || bare.startsWith("ker-") || bare.startsWith("keqv-");
}
