// Presentation Markdown shared by the PowerPoint and OpenDocument readers.
import type { DocumentText } from "./documentText";

export interface SlideContent {
  title: string;
  hidden: boolean;
  blocks: string[];
  notes: string;
  tables: number;
}

export function renderSlides(slides: SlideContent[]): DocumentText {
  const parts: string[] = [];
  const marks: string[] = [];
  let tables = 0;
  let withNotes = 0;
  slides.forEach((s, i) => {
    const pieces = [`## Diapo ${i + 1}`];
    if (s.title) pieces.push(`**${s.title}**${s.hidden ? " _(masquée)_" : ""}`);
    pieces.push(...s.blocks);
    if (s.notes) pieces.push("### Notes du présentateur", s.notes);
    parts.push(pieces.filter((p) => p !== "").join("\n\n"));
    tables += s.tables;
    if (s.notes) withNotes++;
    let mark = ` — ${s.title || "(sans titre)"}`;
    if (s.hidden) mark += " · masquée";
    if (s.notes) mark += " · notes";
    if (s.tables) mark += ` · ${s.tables} ${s.tables > 1 ? "tableaux" : "tableau"}`;
    marks.push(mark);
  });
  return { markdown: parts.join("\n\n"), pages: slides.length, tables, headed: true, notes: withNotes, outlineMarks: marks };
}
