// The syntax highlighter with the languages replies use most; anything else is auto-detected
// among these. Loaded at the first code block.
import hljs from "highlight.js/lib/core";
import javascript from "highlight.js/lib/languages/javascript";
import typescript from "highlight.js/lib/languages/typescript";
import python from "highlight.js/lib/languages/python";
import r from "highlight.js/lib/languages/r";
import bash from "highlight.js/lib/languages/bash";
import json from "highlight.js/lib/languages/json";
import css from "highlight.js/lib/languages/css";
import xml from "highlight.js/lib/languages/xml";
import markdown from "highlight.js/lib/languages/markdown";
import yaml from "highlight.js/lib/languages/yaml";
import sql from "highlight.js/lib/languages/sql";
import rust from "highlight.js/lib/languages/rust";

const LANGUAGES: Array<[string, typeof javascript, string[]]> = [
  ["javascript", javascript, ["js"]],
  ["typescript", typescript, ["ts"]],
  ["python", python, ["py"]],
  ["r", r, []],
  ["bash", bash, ["sh", "shell"]],
  ["json", json, []],
  ["css", css, []],
  ["html", xml, ["xml"]],
  ["markdown", markdown, ["md"]],
  ["yaml", yaml, ["yml"]],
  ["sql", sql, []],
  ["rust", rust, ["rs"]],
];

for (const [name, language, aliases] of LANGUAGES) {
  hljs.registerLanguage(name, language);
  hljs.registerAliases(aliases, { languageName: name });
}

export default hljs;
