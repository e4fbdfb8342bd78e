// What the status line reads and sets on a tab's chat store; the chat view's store is one.
import type { ExecutionModeStore } from "$features/agent";
import type { ChatState } from "$features/agent-loop";
import type { SaveArgs, TranscriptMessage } from "$features/chat";

export interface StatusLineStore extends ExecutionModeStore {
  readonly chatState: ChatState;
  readonly lastContextTokens: number;
  readonly lastContextLimit: unknown;
  convId: string;
  messages: TranscriptMessage[];
  projectPath: string;
  runBashCwd: string | null;
  trustMode: boolean;
  keFixExecutor: boolean;
  autoContextHandoverStatus: string;
  deepSleeping: boolean;
  availableModels: any[];
  selectedModel: string;
  codexEnabled: boolean;
  showModelMenu: boolean;
  menuOpenRight: boolean;
  showControlPanel: boolean;
  hoveredProvider: string | null;
  controlPanelTarget: unknown;
  trustDefault(): boolean;
  saveArgs(): SaveArgs;
}
