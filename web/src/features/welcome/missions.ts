// The two guided subjects and their quests of five missions.

export type WelcomeSubjectId = "weekend" | "cv";

export interface WelcomeSubject {
  id: WelcomeSubjectId;
  label: string;
  folderName: string;
}

/** The folder of the notary demonstration under the welcome root. */
export const NOTARY_DEMO_FOLDER = "Démo Notariat — préemption";

export const WELCOME_SUBJECTS: readonly WelcomeSubject[] = [
  { id: "weekend", label: "Organiser un week-end", folderName: "Mon week-end" },
  { id: "cv", label: "Améliorer un CV", folderName: "Mon CV" },
];

export type WelcomeMissionKind = "chat" | "voice-pick" | "open-cv";

export interface WelcomeMission {
  id: string;
  title: string;
  kind: WelcomeMissionKind;
  /** The text sent for a chat mission, or the fallback wish of a dictation. */
  prompt?: string;
  fallbackText?: string;
  hint: string;
  expectsArtifact?: boolean;
  sendAfterDictation?: boolean;
}

export const DEFAULT_VOICE_FALLBACK = "j’aimerais un brunch dimanche midi avec des amis";

const CHECKOUT_HINT = "Une commande pour garder une trace de la session.";

export const WELCOME_MISSIONS: Readonly<Record<WelcomeSubjectId, readonly WelcomeMission[]>> = {
  weekend: [
    { id: "we-idees", title: "Les idées", kind: "chat", prompt: "Propose-moi des idées d'activités pour mon week-end.", hint: "Il propose des idées d'activités, à compléter ou enlever." },
    { id: "we-voice", title: "La dictée", kind: "voice-pick", fallbackText: DEFAULT_VOICE_FALLBACK, hint: "Tu peux dicter une envie, Zentrova la réutilisera ensuite." },
    { id: "we-edt", title: "L'emploi du temps", kind: "chat", prompt: "Mets l'emploi du temps du week-end au propre.", hint: "Il met tout au propre, samedi et dimanche.", expectsArtifact: true },
    {
      id: "we-details",
      title: "Les détails",
      kind: "chat",
      prompt: "Complète mon emploi du temps avec les courses et réservations à prévoir.",
      hint: "Il ajoute ce qu'il ne faut pas oublier.",
      expectsArtifact: true,
    },
    { id: "we-checkout", title: "Le checkout", kind: "chat", prompt: "/checkout", hint: CHECKOUT_HINT },
  ],
  cv: [
    {
      id: "cv-explorer",
      title: "Explorer",
      kind: "chat",
      prompt: "Regarde mon CV et dis-moi ce qu'il reste à améliorer avant de l'envoyer.",
      hint: "Zentrova lit le CV et fait le point sur ce qu'il reste à faire.",
    },
    { id: "cv-ameliorer", title: "Améliorer", kind: "chat", prompt: "Occupe-toi des tâches à faire pour améliorer mon CV.", hint: "Il traite les tâches à faire directement dans le CV." },
    { id: "cv-visualiser", title: "Visualiser", kind: "open-cv", hint: "Il ouvre ton CV mis au propre dans le navigateur, prêt à imprimer." },
    {
      id: "cv-voice",
      title: "Dicter une demande",
      kind: "voice-pick",
      fallbackText: "Mets le titre du CV en bleu.",
      sendAfterDictation: true,
      hint: "Tu peux dicter directement une amélioration à apporter sur le CV (couleur, détails, …).",
    },
    { id: "cv-checkout", title: "Le checkout", kind: "chat", prompt: "/checkout", hint: CHECKOUT_HINT },
  ],
};

export const subjectOf = (id: unknown): WelcomeSubject | null => WELCOME_SUBJECTS.find((s) => s.id === id) ?? null;

export const missionsOf = (subject: WelcomeSubjectId | null): readonly WelcomeMission[] => (subject ? WELCOME_MISSIONS[subject] : []);

/** Every mission before it is done (the first one is always open). */
export function isMissionUnlocked(missions: readonly WelcomeMission[], id: string, doneIds: readonly string[]): boolean {
  const at = missions.findIndex((m) => m.id === id);
  return at >= 0 && missions.slice(0, at).every((m) => doneIds.includes(m.id));
}

/** "we-edt" asks to honour the latest changes of mind once any was recorded. */
export function missionPrompt(mission: WelcomeMission, decisions: readonly string[]): string {
  const prompt = mission.prompt ?? "";
  if (mission.id === "we-edt" && decisions.some((d) => d.trim())) return `${prompt.replace(/\.$/, "")}. Tiens surtout compte de mes derniers changements d'avis.`;
  return prompt;
}
