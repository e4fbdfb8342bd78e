// The panels as a host of the step-diff view: one column per panel in panel order, the active
// panel as the reference, the panels' request hold read and driven from the dialog.
import { roundHold } from "$features/agent-loop";
import { tabsState } from "$features/tabs";
import { loadDiffSource, type SourceInput, type StepDiffHost, type StoreMessage } from "$features/step-diff";
import { panelsState } from "./windowPanels";
import { panelLabelAt } from "./panelsState.svelte";

const storeOf = (tabId: string) => tabsState.getStore(tabId);

/** The repair phase of the panel's session state and when it started, or null. */
export function phaseOf(doc: Record<string, unknown> | null | undefined): SourceInput["state"] {
  const phase = typeof doc?.phase === "string" && doc.phase.trim() ? doc.phase : null;
  if (!phase) return null;
  const started = doc?.phase_started_at;
  return { phase, at: typeof started === "number" && Number.isFinite(started) ? new Date(started).toISOString() : null };
}

export function panelsStepDiffHost(onClose: () => void = () => {}): StepDiffHost {
  const ids = () => [...panelsState.panelTabIds];
  const convIds = () => ids().map((id) => storeOf(id)?.convId ?? "");
  return {
    load: () =>
      Promise.all(
        ids().map((id, i) => {
          const store = storeOf(id);
          const convId = store?.convId || null;
          return loadDiffSource({
            label: panelLabelAt(i),
            model: String(store?.selectedModel ?? ""),
            convId,
            pending: convId ? roundHold.heldRequest(convId) : null,
            messages: (store?.messages ?? []) as unknown as StoreMessage[],
            state: phaseOf(store?.sessionState),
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
