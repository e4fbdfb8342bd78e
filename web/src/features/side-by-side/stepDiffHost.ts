// The panels as a host of the step-diff view: one column per panel in panel order, the active
// panel as the reference, the panels' request hold read and driven from the dialog.
import { roundHold } from "$features/agent-loop";
import { tabsState } from "$features/chat-view";
import { loadDiffSource, type StepDiffHost, type StoreMessage } from "$features/step-diff";
import { panelsState } from "./panels.svelte";
import { panelLabelAt } from "./panelsState.svelte";

const storeOf = (tabId: string) => tabsState.getStore(tabId);

export function panelsStepDiffHost(onClose: () => void = () => {}): StepDiffHost {
  const ids = () => [...panelsState.panelTabIds];
  const convIds = () => ids().map((id) => storeOf(id)?.convId ?? "");
  return {
    load: () =>
      Promise.all(
        ids().map((id, i) => {
          const store = storeOf(id);
          return loadDiffSource({
            label: panelLabelAt(i),
            model: String(store?.selectedModel ?? ""),
            convId: store?.convId || null,
            messages: (store?.messages ?? []) as unknown as StoreMessage[],
            state: null,
          });
        }),
      ),
    convIds,
    activeIndex: () => Math.max(0, ids().indexOf(tabsState.activeTabId)),
    onSelectRef: (i) => {
      const id = ids()[i];
      if (id) panelsState.selectPanel(id);
    },
    onClose,
    hold: {
      panelCount: () => ids().length,
      heldCount: () => {
        const scope = new Set(convIds());
        return roundHold.held().filter((h) => scope.has(h.convId)).length;
      },
      active: () => roundHold.mode !== "off",
      stepOnce: () => roundHold.stepOnce(),
      resumeAll: () => roundHold.resumeAll(),
    },
  };
}
