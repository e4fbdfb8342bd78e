// Welcome projects and missions, and the welcome screen of an empty conversation.
export { default as WelcomeScreen } from "./WelcomeScreen.svelte";
export { default as WelcomeQuestPanel } from "./WelcomeQuestPanel.svelte";
export { installWelcome, welcomeJourney, type WelcomePanelPorts, type WelcomeWindowApi } from "./page";
export { WelcomeJourney, type WelcomeJourneyDeps, type WelcomeJourneyState, type SaveTarget } from "./journey";
export { NOTARY_DEMO_FOLDER, WELCOME_SUBJECTS, WELCOME_MISSIONS, missionsOf, subjectOf, isMissionUnlocked, type WelcomeMission, type WelcomeSubject, type WelcomeSubjectId } from "./missions";
export { createFreeWelcomeProject, blankProjectFolderName, ensureNotaryDemo, emptyWelcomeRoot, shellWelcomeFiles, type WelcomeFiles } from "./welcomeRoot";
export { welcomeMissionDone, MISSION_REFUSED, MISSION_DECLARED } from "./missionTool";
export { answerFreeProject, FREE_PROJECT_QUESTION, FREE_PROJECT_OPTIONS, type ProjectFlow } from "./screen";
export { setTourWantsApps, welcomeScreenRequests } from "./screenState.svelte";
