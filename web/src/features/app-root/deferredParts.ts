// What the first view does not draw, started from the root once the frame that shows the composer
// has painted: the tools the agent may call, the late parts, the stored reports and the lifecycle's
// reports. Each feature offers its registration; the root fills it in here.
import { homeDir } from "$lib/bridge";
import { bgJobs, installBuildTool, markToolExecutorsInstalled, registerToolExecutor } from "$features/agent-loop";
import { setHandoverPlanSource } from "$features/agent-guards";
import { setRepairPlanPhaseSource } from "$features/agent";
import { chatApiBase, getApiKey } from "$features/chat";
import { primeSharedApiKey } from "$features/account";
import { tabsState } from "$features/tabs";
import { installKeFixGateTool } from "$features/fix-gates";
import { installFixPreflightTools } from "$features/fix-preflight";
import { pageLifecycle } from "$features/lifecycle";
import { myReports } from "$features/my-reports";
import { installOutputTools } from "$features/output-tools";
import { installPeripheralTools } from "$features/peripheral-tools";
import { plansSidecar } from "$features/plan-timeline";
import { welcomeRootOf } from "$features/project-context";
import { createOpenProjectExecutor, hydrateProjectDocs } from "$features/projects";
import { installQuoteTools } from "$features/quote-journey";
import { installSessionCheckoutTools } from "$features/session-checkout";
import { installSettingsTools } from "$features/settings";
import { sidePanel } from "$features/side-panel";
import { skillsStore } from "$features/skills";
import { installSubAgents } from "$features/sub-agents";
import { startUiIssueQueue } from "$features/ui-issue";
import { installWelcome } from "$features/welcome";
import { installDataQueries } from "./installDataQueries";
import { installSkills } from "./installSkills";
import { openAfterMount, procedures, updaterStatus } from "./lateParts";

/** The longest the deferred start waits for the first view's frames: the window's own display bound. */
export const DEFERRED_START_BOUND_MS = 1500;

export interface DeferredPorts {
  /** The folder the welcome projects live in, once the home folder is known. */
  setWelcomeRoot(path: string): void;
  setUpdater(view: NonNullable<typeof updaterStatus.loaded>): void;
  showError(text: string): void;
}

export function installDeferredParts(ports: DeferredPorts): void {
  void primeSharedApiKey();
  homeDir()
    .then((home) => ports.setWelcomeRoot(welcomeRootOf(home)))
    .catch((err) => console.warn("[app-root] home folder unknown:", err));
  registerToolExecutor("open_project", createOpenProjectExecutor({ tabs: tabsState }));
  installSubAgents();
  installSessionCheckoutTools();
  installFixPreflightTools();
  installKeFixGateTool({
    apiKey: getApiKey,
    makerBase: () => chatApiBase,
    skills: () => skillsStore.catalog,
    phase: (convId) => {
      const phase = tabsState.getStoreByConvId(convId)?.sessionState?.phase;
      return typeof phase === "string" ? phase : undefined;
    },
  });
  // The repair plan's ids rule the session state's phases; a conversation's plan sets its handover reminder.
  setRepairPlanPhaseSource(() => plansSidecar.repairPhaseIds());
  setHandoverPlanSource((convId) => plansSidecar.planTextFor(convId));
  installSkills();
  installDataQueries();
  installSettingsTools();
  installQuoteTools();
  installWelcome({
    openPanel: () => sidePanel.openPanel("onboarding"),
    closePanel: () => {
      if (sidePanel.panelId === "onboarding") sidePanel.close();
    },
  });
  installOutputTools();
  installPeripheralTools();
  installBuildTool();
  markToolExecutorsInstalled();
  void openAfterMount(procedures, (m) => m.installProcedures(), ports.showError);
  void openAfterMount(updaterStatus, ports.setUpdater, ports.showError);
  for (const tab of tabsState.tabs) void hydrateProjectDocs(tab.store);
  void pageLifecycle.report();
  void pageLifecycle.reportInterruptedBoot();
  // Ended background jobs refresh the store, fire their wakes and show their toast.
  void bgJobs.installBgFinishedListener();
  myReports.init();
  startUiIssueQueue();
}
