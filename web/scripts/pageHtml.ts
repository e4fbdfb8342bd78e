// The entry pages name their style sheets before their module scripts, so that the engine asks for
// the styles of the first frame first, not after a megabyte of script it then compiles meanwhile.
// Only the head's tags move, in their order; the body is left as it is.
export function stylesBeforeModuleScripts(html: string): string {
  const headEnd = html.indexOf("</head>");
  const firstScript = html.search(/<script\b[^>]*\btype="module"/);
  if (firstScript < 0 || headEnd < firstScript) return html;
  const sheet = /[ \t]*<link\b[^>]*\brel="stylesheet"[^>]*>\n?/g;
  const after = html.slice(firstScript, headEnd);
  const moved = after.match(sheet) ?? [];
  if (!moved.length) return html;
  const indent = /[ \t]*$/.exec(html.slice(0, firstScript))?.[0] ?? "";
  return html.slice(0, firstScript) + moved.map((tag) => `${tag.trim()}\n${indent}`).join("") + after.replace(sheet, "") + html.slice(headEnd);
}
