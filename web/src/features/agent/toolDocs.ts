// The tool sheets the model reads through `read_product_docs`: the offered schema's parameter
// list plus the tool's French document, embedded at build time.
import { publicToolCatalogue, type ToolDefinition } from "./toolCatalogue";

const files = import.meta.glob("./product-docs/tools/*.md", { query: "?raw", import: "default", eager: true }) as Record<
  string,
  string
>;

export const TOOL_DOCS: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(Object.entries(files).map(([path, text]) => [path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/, ""), text])),
);

export function unknownToolMessage(): string {
  return "Outil inconnu. Outils disponibles : " + publicToolCatalogue().map((t) => t.name).join(", ") + ".";
}

function parameterLines(def: ToolDefinition): string[] {
  const props = Object.entries(def.input_schema.properties);
  if (props.length === 0) return ["Aucun."];
  const required = new Set(def.input_schema.required ?? []);
  return props.map(([name, p]) => {
    let line = `- ${name} (${p.type}, ${required.has(name) ? "requis" : "facultatif"})`;
    if (p.description) line += ` — ${p.description}`;
    if (p.enum) line += ` Valeurs : ${p.enum.join(", ")}.`;
    return line;
  });
}

/** Throws the unknown-tool text for a name outside the public catalogue. */
export function renderToolSheet(name: string): string {
  const def = publicToolCatalogue().find((t) => t.name === name);
  if (!def) throw new Error(unknownToolMessage());
  const doc = TOOL_DOCS[name] ?? "";
  const parts = doc.split(/^## Détails[ \t]*$/m);
  const head = parts[0] ?? "";
  const tail = (parts[1] ?? "").trim();
  const summary = head.replace(/^## Résumé[ \t]*$/m, "").trim();
  const lines = [
    `Source : schéma servi + documentation produit embarquée · id=tool:${name}`,
    "",
    `- **subject :** Outil ${name}`,
    `- **doc_brief :** ${def.description}`,
    "",
    "---",
    "",
    "## Résumé",
    "",
    "### Paramètres",
    ...parameterLines(def),
  ];
  if (summary) lines.push("", summary);
  if (tail) lines.push("", "---", "", "## Détails", "", tail);
  return lines.join("\n");
}
