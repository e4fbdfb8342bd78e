// The text a view shows as it is (a reply, card or question it could not format), over all its
// slices: each later slice is drawn by the page as its « afficher la suite » opens.
import type { Locator } from 'playwright-core';

export async function plainTextOf(shown: Locator): Promise<string> {
  await shown.evaluate(async (root) => {
    for (let fold = root.querySelector<HTMLDetailsElement>('details[data-zv-slices]'), n = 0; fold && n < 200; fold = root.querySelector('details[data-zv-slices]'), n++) {
      fold.open = true;
      await new Promise((done) => setTimeout(done, 20));
    }
  });
  return (await shown.locator('pre.md-plain').allTextContents()).join('');
}
