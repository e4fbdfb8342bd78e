// `read_product_docs`, which serves the catalogue, a topic or a tool sheet. Everything is embedded
// in the page: no project, source tree or network needed.
import { publicToolCatalogue } from "./toolCatalogue";
import { TOOL_DOCS, renderToolSheet } from "./toolDocs";
import { PRODUCT_TOPICS, REFERENCE_INDEX } from "./productTopics";

export const NOT_A_CATALOGUE_ID = "id doit être un identifiant du catalogue.";
export const unknownReferenceMessage = (): string =>
  "Référence inconnue. Identifiants disponibles : " + PRODUCT_TOPICS.map((t) => t.id).join(", ") + ".";

export function productDocsCatalogue(): string {
  const sheets = publicToolCatalogue()
    .filter((t) => TOOL_DOCS[t.name] !== undefined)
    .map((t) => "tool:" + t.name);
  return [
    "Documentation Zentrova embarquée",
    REFERENCE_INDEX,
    "Fiche détaillée rédigée : " + (sheets.length ? sheets.join(", ") : "aucune") + " ; les autres outils ont leur fiche de paramètres.",
    "Lire une référence avec son id.",
  ].join("\n");
}

/** The body of `read_product_docs`; throws an Error whose message goes back to the model. */
export function readProductDocs(input: Record<string, unknown> | null | undefined): string {
  if (!input || !("id" in input) || input.id === undefined) return productDocsCatalogue();
  const id = input.id;
  if (typeof id !== "string") throw new Error(NOT_A_CATALOGUE_ID);
  if (id.startsWith("tool:")) return renderToolSheet(id.slice(5));
  const topic = PRODUCT_TOPICS.find((t) => t.id === id);
  if (topic) return `Source : documentation produit embarquée · id=${id}\n\n${topic.content}`;
  throw new Error(unknownReferenceMessage());
}
