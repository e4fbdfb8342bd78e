// Welcome projects and missions, and the welcome screen of an empty conversation.
import { lazyPart } from "$lib/ui";
export { default as WelcomeScreen } from "./WelcomeScreen.svelte";
/** The welcome quest of the side panel, loaded the first time that panel shows it. */
export const welcomeQuestPanel = lazyPart("Quête de bienvenue", () => import("./WelcomeQuestPanel.svelte").then((m) => m.default));
export { installWelcome, welcomeJourney, type WelcomePanelPorts, type WelcomeWindowApi } from "./page";
export { WelcomeJourney, type WelcomeJourneyDeps, type WelcomeJourneyState, type SaveTarget } from "./journey";
export { NOTARY_DEMO_FOLDER, WELCOME_SUBJECTS, WELCOME_MISSIONS, missionsOf, subjectOf, isMissionUnlocked, type WelcomeMission, type WelcomeSubject, type WelcomeSubjectId } from "./missions";
export { createFreeWelcomeProject, blankProjectFolderName, ensureNotaryDemo, emptyWelcomeRoot, shellWelcomeFiles, type WelcomeFiles } from "./welcomeRoot";
export { welcomeMissionDone, MISSION_REFUSED, MISSION_DECLARED } from "./missionTool";
export { answerFreeProject, FREE_PROJECT_QUESTION, FREE_PROJECT_OPTIONS, type ProjectFlow } from "./screen";
export { setTourWantsApps, welcomeScreenRequests } from "./screenState.svelte";
