// A list too long to draw at once shows its first slice and a button that draws the next one, so
// no click costs more than one slice of rows.

/** How many rows show after one more slice. */
export const nextSlice = (shown: number, total: number, slice: number): number => Math.min(total, shown + slice);

/** The button under a cut list: what is left, counted, `noun` in the singular ("Afficher la suite · 4 800 todos restants"). */
export const moreText = (rest: number, noun: string): string => {
  const plural = rest > 1 ? "s" : "";
  return `Afficher la suite · ${rest.toLocaleString("fr-FR")} ${noun}${plural} restant${plural}`;
};
