// The five product topics and the reference index the system prompt lists; the tool sheets and
// the catalogue they are read from load with the agent's tools.
import velmora from "./product-docs/velmora.md?raw";
import zentrova from "./product-docs/zentrova.md?raw";
import settings from "./product-docs/settings.md?raw";
import skills from "./product-docs/skills.md?raw";
import capabilities from "./product-docs/capabilities.md?raw";

export interface ProductTopic {
  id: string;
  content: string;
}

export const PRODUCT_TOPICS: readonly ProductTopic[] = Object.freeze([
  { id: "velmora", content: velmora },
  { id: "zentrova", content: zentrova },
  { id: "settings", content: settings },
  { id: "skills", content: skills },
  { id: "capabilities", content: capabilities },
]);

export function topicSubject(content: string, id: string): string {
  const m = /^- \*\*subject :\*\* (.+)$/m.exec(content);
  return m ? m[1]!.trim() : id;
}

export const REFERENCE_INDEX: string = [
  ...PRODUCT_TOPICS.map((t) => `- ${t.id} — ${topicSubject(t.content, t.id)}`),
  "- tool:<outil> — fiche d’un outil : paramètres, comportement et limites",
].join("\n");

