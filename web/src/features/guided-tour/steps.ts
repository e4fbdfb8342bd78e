// The tour's chapters and its seventeen steps: what each highlights, says and waits for.
import { activeTab, inputRow, one } from "./dom";

export type ChapterId = "app" | "project" | "velmora";
export type ChapterIcon = "layout" | "kanban" | "book";
export type TourGesture = "send-message" | "dictation" | "acknowledge" | "type-command";
export type DemoView = "tabs" | "history" | "settings" | "project" | "documentation";
export type Placement = "center" | "top" | "bottom" | "right" | "left";

export interface Chapter {
  id: ChapterId;
  label: string;
  icon: ChapterIcon;
}

export const CHAPTERS: readonly Chapter[] = [
  { id: "app", label: "Interface Zentrova", icon: "layout" },
  { id: "project", label: "Gestion de projet", icon: "kanban" },
  { id: "velmora", label: "Mémoire vivante Velmora", icon: "book" },
];

export type AnchorFn = () => Element | Element[] | null;

export interface TourStep {
  id: string;
  chapter: ChapterId;
  title?: string;
  text: string;
  ask?: string;
  anchor: AnchorFn | null;
  placement: Placement;
  card?: boolean;
  hero?: "logo";
  highlights?: boolean;
  closing?: boolean;
  gesture?: TourGesture;
  scriptedTurn?: boolean;
  expectCommand?: string;
  shortcut?: string;
  demoView?: DemoView;
  revealSidebar?: boolean;
  needsWelcomeScreen?: boolean;
  openWelcomeApps?: boolean;
  openWelcomeAppsOnDone?: boolean;
  scriptedClickText?: string;
  /** Appended to the text once the gesture is done. */
  scriptedAnswer?: string;
}

const sidebarButton = (name: string) => one(`.app-sidebar button[aria-label="${name}"]`);
const tourMark = (name: string) => one(`[data-tour="${name}"]`);

export const anchors = {
  inputRow,
  sendButton: () => one(`${activeTab} .input-row .btn-action`) ?? anchors.inputRow(),
  newTab: () => one(".tabs-rail .new-tab") ?? tourMark("new-tab"),
  sidebar: (name: string, fallback?: string) => () => sidebarButton(name) ?? (fallback ? sidebarButton(fallback) : null),
  projectControl: () => one(`${activeTab} .statusline .project-badge`),
  mark: (name: string) => () => tourMark(name),
  newProject: () => {
    const both = [tourMark("new-project-apps"), tourMark("free-project")].filter((e): e is Element => !!e);
    return both.length ? both : tourMark("new-project");
  },
};

export const TOUR_STEPS: readonly TourStep[] = [
  { id: "intro", chapter: "app", title: "Bienvenue dans Zentrova", text: "Découvrons en 2 minutes comment l'utiliser efficacement.", anchor: null, placement: "center", card: true, hero: "logo", highlights: true },
  {
    id: "composer",
    chapter: "app",
    title: "La barre de dialogue",
    text: "C'est ici que tu parles à Zentrova : pose une question, demande une analyse ou une action sur ton projet.",
    ask: "Écris-lui un premier message, puis appuie sur Entrée pour l'envoyer.",
    gesture: "send-message",
    scriptedTurn: true,
    anchor: anchors.inputRow,
    placement: "top",
    scriptedAnswer: "Enchaîne autant de messages que tu veux : le fil garde le contexte, et tu peux y revenir plus tard.",
  },
  {
    id: "dictation",
    chapter: "app",
    title: "La dictée vocale",
    text: "Zentrova transcrit ta voix en direct, ponctuation comprise. Tu peux aussi lancer ou arrêter la dictée avec",
    ask: "Clique sur le micro, dis quelques mots, puis envoie ton message.",
    gesture: "dictation",
    scriptedTurn: true,
    shortcut: "voiceToggle",
    anchor: anchors.sendButton,
    placement: "top",
    scriptedAnswer: "Parle-lui naturellement : il ponctue au passage et suit le fil de ce que tu dis.",
  },
  {
    id: "tabs",
    chapter: "app",
    title: "Les onglets",
    text: "Chaque onglet est une conversation indépendante : mène plusieurs sujets en parallèle sans les mélanger.",
    ask: "Clique sur le « + » en haut à gauche pour ouvrir un nouvel onglet.",
    demoView: "tabs",
    anchor: anchors.newTab,
    placement: "bottom",
  },
  {
    id: "history",
    chapter: "app",
    title: "L'historique",
    text: "Toutes tes conversations sont gardées ici : retrouve-en une et reprends-la là où tu l'avais laissée.",
    ask: "Clique sur le bouton Historique, dans la barre latérale, pour afficher tes conversations.",
    demoView: "history",
    anchor: anchors.sidebar("Historique"),
    placement: "right",
    revealSidebar: true,
  },
  {
    id: "settings",
    chapter: "app",
    title: "Les réglages",
    text: "C'est ici que tu choisis le modèle d'IA, le thème de l'application et tes raccourcis clavier.",
    ask: "Clique sur le bouton Réglages, dans la barre latérale, pour ouvrir les paramètres de l'application.",
    demoView: "settings",
    anchor: anchors.sidebar("Réglages"),
    placement: "right",
    revealSidebar: true,
  },
  { id: "project", chapter: "project", text: "Zentrova t'accompagne et te guide tout au long de ton projet.", anchor: null, placement: "center", card: true, hero: "logo", highlights: true },
  {
    id: "project-folder",
    chapter: "project",
    title: "Ton projet",
    text: "Zentrova travaille dans le dossier de ton projet : il y lit tes fichiers et y range sa mémoire.",
    ask: "Clique sur le nom du dossier, juste sous la barre de dialogue, puis choisis celui de ton projet.",
    demoView: "project",
    anchor: anchors.projectControl,
    placement: "top",
  },
  {
    id: "home-resume-project",
    chapter: "project",
    title: "Projets récents",
    text: "Tes derniers dossiers sont listés du plus récent au plus ancien. Hors de cette visite, un nom ouvre le dossier sans message IA et le titre replie la liste.",
    ask: "Clique sur la carte Projets récents sur le menu d’accueil.",
    gesture: "acknowledge",
    anchor: anchors.mark("resume-project"),
    placement: "bottom",
    needsWelcomeScreen: true,
    scriptedClickText: "Montre-moi comment retrouver mes projets récents.",
  },
  {
    id: "home-new-project",
    chapter: "project",
    title: "Un nouveau projet",
    text: "Pour démarrer, tu as le choix entre un parcours prêt à l'emploi et une page blanche.",
    ask: "Clique sur cette carte pour découvrir les façons de démarrer.",
    gesture: "acknowledge",
    anchor: anchors.newProject,
    placement: "right",
    needsWelcomeScreen: true,
    openWelcomeAppsOnDone: true,
  },
  {
    id: "home-apps",
    chapter: "project",
    title: "Zentrova Apps",
    text: "Des parcours tout prêts, adaptés à un métier ou à un besoin précis : Zentrova te guide pas à pas.",
    ask: "Choisis l'un des parcours personnalisés proposés.",
    gesture: "acknowledge",
    anchor: anchors.mark("new-project-apps"),
    placement: "right",
    needsWelcomeScreen: true,
    openWelcomeApps: true,
  },
  {
    id: "home-blank-project",
    chapter: "project",
    title: "Un projet vierge",
    text: "Zentrova te pose quelques questions sur ton projet, puis met en place sa structure et sa mémoire.",
    ask: "Ou bien choisis de démarrer un nouveau projet.",
    gesture: "acknowledge",
    anchor: anchors.mark("free-project"),
    placement: "bottom",
    needsWelcomeScreen: true,
    openWelcomeApps: true,
    scriptedClickText: "Je veux démarrer un nouveau projet.",
    scriptedAnswer: "Rien à préparer : décris-lui ton idée en quelques mots, il s'occupe du reste.",
  },
  { id: "velmora", chapter: "velmora", text: "Voyons maintenant comment créer une documentation de projet avec Zentrova", anchor: null, placement: "center", card: true, hero: "logo", highlights: true },
  {
    id: "vm-init",
    chapter: "velmora",
    title: "Initialiser la mémoire",
    text: "Zentrova explore ton projet et en écrit la mémoire vivante : à chaque session, il repart de tout ce qu'il sait déjà.",
    ask: "Tape la commande /memory dans la barre de dialogue, puis valide avec Entrée.",
    gesture: "type-command",
    expectCommand: "/memory",
    scriptedTurn: true,
    anchor: anchors.inputRow,
    placement: "top",
    scriptedAnswer: "Les fiches et l'index qu'il écrit vivent dans le dossier doc/ de ton projet, et grandissent avec lui.",
  },
  {
    id: "vm-docs",
    chapter: "velmora",
    title: "La documentation",
    text: "Les fiches et les journaux de ton projet se lisent ici, sans quitter l'application.",
    ask: "Clique sur le bouton Documentation, dans la barre latérale, pour parcourir ces fiches.",
    demoView: "documentation",
    anchor: anchors.sidebar("Documentation", "Retour au chat"),
    placement: "right",
    revealSidebar: true,
  },
  {
    id: "vm-checkout",
    chapter: "velmora",
    title: "Clôturer la session",
    text: "Zentrova écrit le journal du jour et met ses fiches à jour : la prochaine fois, il reprend le fil sans que tu aies à te répéter.",
    ask: "Tape la commande /checkout dans la barre de dialogue, puis valide avec Entrée.",
    gesture: "type-command",
    expectCommand: "/checkout",
    scriptedTurn: true,
    anchor: anchors.inputRow,
    placement: "top",
    scriptedAnswer: "Deux minutes en fin de session, et la suivante démarre déjà au courant.",
  },
  { id: "done", chapter: "velmora", title: "Félicitations !", text: "Tu es maintenant prêt à utiliser Zentrova.", anchor: null, placement: "center", card: true, hero: "logo", highlights: true, closing: true },
];

/** The step's text, followed by its shortcut's keys and "." when it has one. */
export function shownText(step: TourStep, shortcutKeys: (action: string) => string): string {
  const keys = step.shortcut ? shortcutKeys(step.shortcut) : "";
  return keys ? `${step.text} ${keys}.` : step.text;
}

/** What a scripted turn types as the assistant's answer. */
export function scriptedReply(step: TourStep, shortcutKeys: (action: string) => string): string {
  const head = shownText(step, shortcutKeys);
  return step.scriptedAnswer ? `${head} ${step.scriptedAnswer}` : head;
}
