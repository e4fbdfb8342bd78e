// The documentation view: the document lists, the three-level viewer, editing with a live
// preview, the foldable sections and code blocks. Its components come with the view's chunk at
// its first opening; the page keeps only the view model here.
import { lazyPart } from "$lib/ui";
export const docsView = lazyPart("Documentation", () => import("./DocsView.svelte").then((m) => m.default));
export {
  buildDocViewModel,
  resolveRelated,
  relatedDocsOf,
  splitSections,
  splitBlocks,
  sectionId,
  sectionHeading,
  isActiveStatus,
  type DocViewModel,
  type DocSection,
  type DetailSection,
  type DocBlock,
} from "./docViewModel";
export type { DocItem, DocsViewState } from "./types";
