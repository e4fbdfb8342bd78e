// The step-diff view "⇄ Diff par étapes" over variants: its sources, the bench run's judgements,
// and the dialog, loaded at its first opening and attached to the document body.
import { mount, unmount } from "svelte";
import { lazyPart, lazyPartError } from "$lib/ui";
import type { StepDiffHost } from "./host";
import { mergeExchangesHost, type MergeExchange } from "./mergeHost";

export { loadDiffSource, storeEntries, dumpEntries, attachMeasures, appendTerminalCalls, measuresOf, prettyArguments, type SourceInput, type StoreMessage } from "./sources";
export { findBenchRun, orderRuns, readJudgements, readReaderState, readerLabel, requestReader, type BenchIo, type ReaderState, type ReaderItem } from "./bench";
export { buildModel, columnLabel, gapMarker, viewSettings, type StepDiffModel } from "./view";
export type { StepDiffHost } from "./host";
export type { MergeExchange } from "./mergeHost";

const stepDiffView = lazyPart("Diff par étapes", () => import("./StepDiff.svelte").then((m) => m.default));

let shown: { instance: Record<string, unknown>; host: StepDiffHost } | null = null;

/** Opens the dialog for the host; a second opening replaces the first. */
export async function openStepDiff(host: StepDiffHost): Promise<void> {
  closeStepDiff();
  let view;
  try {
    view = await stepDiffView.load();
  } catch (err) {
    console.warn(`[lazy] ${lazyPartError(stepDiffView.name, err)}`);
    throw err;
  }
  const wrapped: StepDiffHost = {
    ...host,
    onClose: () => {
      closeStepDiff();
      host.onClose();
    },
  };
  shown = { instance: mount(view, { target: document.body, props: { host: wrapped } }), host };
}

export function closeStepDiff(): void {
  if (!shown) return;
  const { instance } = shown;
  shown = null;
  void unmount(instance);
}

export const stepDiffOpen = (): boolean => shown !== null;

/** The dictation popup's entry: the model exchanges of one merge side by side, answers open. */
export const openMergeExchangesDiff = (exchanges: readonly MergeExchange[], onClose?: () => void): Promise<void> =>
  openStepDiff(mergeExchangesHost(exchanges, onClose));
