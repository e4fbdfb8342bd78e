// The small XML reading every office reader uses: entity unescape and a forgiving element tree.
import { xmlEscape } from "$lib/xmlEscape";

export interface XmlElement {
  name: string;
  attrs: string;
  children: XmlNode[];
}

export type XmlNode = XmlElement | string;

export function xmlUnescape(text: string): string {
  if (!text.includes("&")) return text;
  return text
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#x([0-9a-fA-F]+);/g, (_m, h: string) => safeChar(parseInt(h, 16)))
    .replace(/&#(\d+);/g, (_m, d: string) => safeChar(parseInt(d, 10)))
    .replace(/&amp;/g, "&");
}

const safeChar = (code: number): string => (code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : "");

export { xmlEscape };

// Characters XML 1.0 cannot carry make a whole Office file unreadable; written text leaves them out.
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;

/** Text as it may be written inside an element: escaped, without the characters XML refuses. */
export const xmlText = (text: string): string => xmlEscape(text.replace(NOT_XML, ""));

/** An attribute of an element's raw attribute text, unescaped; undefined when absent. */
export function xmlAttr(attrs: string, name: string): string | undefined {
  const re = new RegExp(`(?:^|\\s)${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`);
  const m = re.exec(attrs);
  return m ? xmlUnescape(m[1] ?? m[2] ?? "") : undefined;
}

export const attrOf = (el: XmlElement, name: string): string | undefined => xmlAttr(el.attrs, name);

const TOKEN = /<!--[\s\S]*?-->|<\?[\s\S]*?\?>|<!\[CDATA\[([\s\S]*?)\]\]>|<!DOCTYPE[^>]*>|<\/([^\s>]+)\s*>|<([^\s/>!?]+)((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>|([^<]+)|</g;

export function parseXmlTree(text: string): XmlElement {
  const root: XmlElement = { name: "#root", attrs: "", children: [] };
  const stack: XmlElement[] = [root];
  TOKEN.lastIndex = 0;
  for (let m = TOKEN.exec(text); m; m = TOKEN.exec(text)) {
    const top = stack[stack.length - 1]!;
    if (m[1] !== undefined) top.children.push(m[1]);
    else if (m[2] !== undefined) {
      const at = stack.map((e) => e.name).lastIndexOf(m[2]);
      if (at > 0) stack.length = at;
    } else if (m[3] !== undefined) {
      const el: XmlElement = { name: m[3], attrs: m[4] ?? "", children: [] };
      top.children.push(el);
      if (m[5] !== "/") stack.push(el);
    } else if (m[6] !== undefined) top.children.push(xmlUnescape(m[6]));
    else if (m[0] === "<") top.children.push("<");
  }
  return root;
}

export function childElements(el: XmlElement, name?: string): XmlElement[] {
  const out: XmlElement[] = [];
  for (const c of el.children) if (typeof c !== "string" && (name === undefined || c.name === name)) out.push(c);
  return out;
}

/** Every element of that name below `el`, in document order, at any depth. */
export function findAll(el: XmlElement, name: string, out: XmlElement[] = []): XmlElement[] {
  for (const c of el.children) {
    if (typeof c === "string") continue;
    if (c.name === name) out.push(c);
    findAll(c, name, out);
  }
  return out;
}

export function findFirst(el: XmlElement, name: string): XmlElement | undefined {
  for (const c of el.children) {
    if (typeof c === "string") continue;
    if (c.name === name) return c;
    const inner = findFirst(c, name);
    if (inner) return inner;
  }
  return undefined;
}
