// A tab's slash commands bound to the page: the send flow's command ports, the handlers' view
// operations, and the skills catalogue of the tab's project.
import { invoke } from "$lib/bridge";
import { chatPorts } from "$features/chat";
import { executeTool } from "$features/agent-loop";
import { projectFolderName, recentProjectsByLastOpened } from "$features/projects";
import { isSkillCatalogLoaded, readSkillBody, waitSkillCatalog } from "$features/skills";
import type { SendFlowPorts } from "$features/send-flow";
import type { ChatStore } from "$features/chat-store";
import { tabsState } from "./tabs";
import { lifecycleOf } from "./lifecycleRegistry";
import { openModelPicker, openProjectByPathAndWait, createSlashRunner, projectSkillCommands, sortConversationList, toSendCommand, type SlashRunnerDeps } from "$features/composer";
import { applyModelSelection } from "$features/account";

const dispatch = (event: string, detail?: unknown) => globalThis.dispatchEvent?.(new CustomEvent(event, { detail }));
const tabIdOf = (store: ChatStore) => tabsState.tabs.find((t) => t.store === store)?.id ?? "";

// Page commands of the developer flavor, registered from above by the features that own them.
const devHandlers: Record<string, (args: string) => unknown> = {};
export function setDevSlashCommand(name: string, handler: ((args: string) => unknown) | null): void {
  if (handler) devHandlers[name] = handler;
  else delete devHandlers[name];
}

/** The view operations the handlers call, as far as the page has them today. */
export function tabSlashDeps(store: ChatStore): SlashRunnerDeps {
  return {
    store,
    skillCommands: () => projectSkillCommands(store.projectPath),
    // The tab's own lifecycle starts and loads conversations.
    newConversation: () => lifecycleOf(store)?.newConversation(),
    loadConversationFromHistory: (convId) => lifecycleOf(store)?.loadConversationFromHistory(convId),
    listConversations: async () => sortConversationList((await invoke<unknown[]>("conv_load_meta_all", { useCache: true }).catch(() => [])) as never[]),
    renameConversation(convId, title) {
      if (store.convId === convId) store.convTitle = title;
      chatPorts.conversations?.setMeta(convId, { title, titleSource: "manual", savedAt: Date.now() });
      if (store.convId === convId) store.convTitleSource = "manual";
    },
    openModelPicker: (filter) => openModelPicker(store, filter),
    selectModel: (id) => applyModelSelection(store, id),
    openOpenProjectPicker: () => dispatch("zentrova:open-project", {}),
    acceptOpenProjectPick: (pick) => void openProjectByPathAndWait({ tabId: () => tabIdOf(store), currentProject: () => store.projectPath }, pick.path),
    openProjectCandidates: () => recentProjectsByLastOpened().map((p) => ({ label: projectFolderName(p.path), path: p.path })),
    currentProjectPath: () => store.projectPath,
    emitApiEventSafe: (name, data) => dispatch("zentrova:api-event", { name, data }),
    runPeek: (input, projectPath, convId) =>
      executeTool({ id: `slash-peek-${Date.now()}`, name: "peek", input }, { projectPath, convId, runBashCwd: store.runBashCwd }),
    dispatch,
    devCommands: devHandlers,
    finishStreamingReply() {
      const last = store.messages.at(-1);
      if (last?.type === "assistant" && last.streaming) store.messages = [...store.messages.slice(0, -1), { ...last, streaming: false }];
    },
  };
}

/** The five command ports of the send flow, and the live application for the composer. */
export function tabSlashPorts(store: ChatStore, deps: SlashRunnerDeps = tabSlashDeps(store)) {
  const runner = createSlashRunner(deps);
  const ports: Partial<SendFlowPorts> = {
    parseSlashCommand: (text) => {
      const parsed = runner.parse(text);
      return parsed ? toSendCommand(parsed) : null;
    },
    runSlashCommand: (command) => runner.runSlashCommand(command),
    readSkillBody: (skillPath, projectRoot) => readSkillBody(skillPath, projectRoot),
    skillsCatalogueLoaded: (projectPath) => isSkillCatalogLoaded(projectPath),
    waitSkillsCatalogue: (projectPath, timeoutMs) => waitSkillCatalog(projectPath, timeoutMs),
  };
  return { ports, liveApplySlashCommand: runner.liveApplySlashCommand };
}
