// The history list grouped once per change of the list: a long one gets its newest screen at
// once, grouped alone, while the whole list is grouped and indexed in slices that leave the page
// free; the whole index then takes the first one's place.
import { runInSlices } from "$lib/ui";
import { groupHistory, groupingSteps, type HistoryEntry, type SessionStateRow } from "./historyModel";
import { DRAW_ALL_UP_TO, indexRows, indexingSteps, type RowIndex } from "./historyRows";
import { FIRST_SCREEN, newestListed } from "./historyKeys";

/** Gives `show` the rows' index, once or twice; the answer stops a grouping still running. */
export function groupRows(
  entries: readonly HistoryEntry[],
  sessions: readonly SessionStateRow[],
  parentOf: (convId: string) => string | null,
  openedAt: number,
  show: (index: RowIndex) => void,
): () => void {
  if (entries.length <= DRAW_ALL_UP_TO) {
    show(indexRows(groupHistory(entries, sessions, parentOf, openedAt)));
    return () => {};
  }
  show(indexRows(groupHistory(newestListed(entries, FIRST_SCREEN), sessions, parentOf, openedAt), false));
  const steps = (function* () {
    return yield* indexingSteps(yield* groupingSteps(entries, sessions, parentOf, openedAt));
  })();
  return runInSlices(steps, show);
}
