// The main window's dictation itself, loaded at its first use: the composer's controller, the
// field dictation, the microphone session, the lanes and the pick session.
import { getDictationGlossaryTerms, isSttVoieSelected, setGlossaryReader, type DictationRuntime } from "$features/dictation-door";
import { lazyPart } from "$lib/ui";
import { createComposerDictation } from "./composerDictation";
import { createFieldDictation } from "./fieldDictation";
import { createPickSession } from "./dictationPickSession";
import { currentDictationTarget, removeDictationMirrorIfProvisional } from "./dictationHalo";
import { installMicSession, micHeartbeatCounters } from "./micSession";
import { installWsBatch } from "./dictationWsBatch";

export const sourcesPanelView = lazyPart("Sources de la dictée", () => import("./SourcesPanel.svelte").then((m) => m.default));
export const dictationTimelineView = lazyPart("Frise dictées", () => import("./DictationTimelineView.svelte").then((m) => m.default));

export const mainWindowDictation: DictationRuntime = {
  install() {
    installMicSession();
    setGlossaryReader(getDictationGlossaryTerms);
    installWsBatch(() => isSttVoieSelected("batch"));
  },
  createComposerDictation,
  createFieldDictation: () => createFieldDictation(),
  createPickSession,
  currentDictationTarget,
  removeDictationMirrorIfProvisional,
  micHeartbeatCounters,
  sourcesPanelView,
  dictationTimelineView,
};
