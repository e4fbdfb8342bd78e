// The documentation view: the document lists, the three-level viewer, editing with a live
// preview, and the foldable section and code block other panels reuse.
// Loaded at its first opening.
import { lazyPart } from "$lib/ui";
export const docsView = lazyPart("Documentation", () => import("./DocsView.svelte").then((m) => m.default));
export { default as DocumentViewer } from "./DocumentViewer.svelte";
export { default as Foldable } from "./Foldable.svelte";
export { default as CodeBlock } from "./CodeBlock.svelte";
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
