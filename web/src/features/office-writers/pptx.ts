// 16:9 slide decks written from Markdown blocks: one master, two French-named layouts, a notes
// master, the fixed theme, speaker notes from "Notes" sections, warnings on dense slides.
import { utf8Bytes, writeZip, xmlEscape } from "$features/containers";
import { applyTitle, parseInlineRuns, type InlineRun, type MdBlock } from "./markdownBlocks";

export interface SlideItem {
  text: string;
  level: number;
  kind: "sub" | "plain" | "code" | "bullet" | "number";
}

export interface SlideModel {
  layout: "title" | "content";
  title: string;
  subtitle: string[];
  body: SlideItem[];
  table: string[][] | null;
  notes: string[];
}

const newSlide = (layout: SlideModel["layout"], title: string): SlideModel => ({ layout, title, subtitle: [], body: [], table: null, notes: [] });
const NOTES_HEADING = /^notes?\b/i;

export function markdownToSlides(input: readonly MdBlock[], title: string | null): SlideModel[] {
  const { blocks, title: t } = applyTitle([...input], title, true);
  const slides: SlideModel[] = [];
  if (t) slides.push(newSlide("title", t));
  let inNotes = false;
  const current = () => {
    if (!slides.length) slides.push(newSlide("content", ""));
    return slides[slides.length - 1]!;
  };
  blocks.forEach((b, i) => {
    if (b.kind === "heading" && b.level <= 2) {
      inNotes = false;
      const last = slides[slides.length - 1];
      if (b.level === 2 && last?.layout === "title" && !last.subtitle.length && last.body.length === 0) {
        let onlyParas = true;
        for (let k = i + 1; k < blocks.length; k++) {
          const n = blocks[k]!;
          if (n.kind === "heading" && n.level <= 2) break;
          if (n.kind !== "para") onlyParas = false;
        }
        if (onlyParas) {
          last.subtitle.push(b.text);
          return;
        }
      }
      slides.push(newSlide(b.level === 1 ? "title" : "content", b.text));
      return;
    }
    if (b.kind === "heading" && NOTES_HEADING.test(b.text)) {
      current();
      inNotes = true;
      return;
    }
    let s = current();
    if (inNotes) {
      if (b.kind === "para" || b.kind === "heading") s.notes.push(b.text);
      else if (b.kind === "code") s.notes.push(...b.lines);
      else if (b.kind === "list") s.notes.push(...b.items.map((it) => `${"  ".repeat(it.level)}- ${it.text}`));
      else s.notes.push(...b.rows.map((r) => r.join(" | ")));
      return;
    }
    if (s.layout === "title") {
      if (b.kind === "para" || b.kind === "heading") {
        s.subtitle.push(b.text);
        return;
      }
      s = newSlide("content", "");
      slides.push(s);
    }
    if (b.kind === "heading") s.body.push({ text: b.text, level: 0, kind: "sub" });
    else if (b.kind === "para") s.body.push({ text: b.text, level: 0, kind: "plain" });
    else if (b.kind === "code") s.body.push(...b.lines.map((l) => ({ text: l, level: 0, kind: "code" as const })));
    else if (b.kind === "list") s.body.push(...b.items.map((it) => ({ text: it.text, level: it.level, kind: b.ordered ? ("number" as const) : ("bullet" as const) })));
    else if (!s.table) s.table = b.rows;
    else {
      const more = newSlide("content", `${s.title} (suite)`.trim());
      more.table = b.rows;
      slides.push(more);
    }
  });
  return slides;
}

const NS =
  'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
const XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';
const REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const rels = (items: Array<[string, string, string]>) =>
  `${XML}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${items.map(([id, type, target]) => `<Relationship Id="${id}" Type="${REL_NS}/${type}" Target="${target}"/>`).join("")}</Relationships>`;

function runXml(r: InlineRun, size?: number, forceCode = false): string {
  const attrs = `lang="fr-FR"${size ? ` sz="${size}"` : ""}${r.bold ? ' b="1"' : ""}${r.italic ? ' i="1"' : ""}`;
  const font = r.code || forceCode ? '<a:latin typeface="Consolas"/>' : "";
  return `<a:r><a:rPr ${attrs} dirty="0">${font}</a:rPr><a:t>${xmlEscape(r.text)}</a:t></a:r>`;
}

const runs = (text: string, size?: number, bold = false) => {
  const rs = parseInlineRuns(text).map((r) => (bold ? { ...r, bold: true } : r));
  return rs.length ? rs.map((r) => runXml(r, size)).join("") : `<a:endParaRPr lang="fr-FR"/>`;
};

const sp = (id: number, nameText: string, ph: string, body: string, geometry = "") =>
  `<p:sp><p:nvSpPr><p:cNvPr id="${id}" name="${nameText}"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr>${ph}</p:nvPr></p:nvSpPr><p:spPr>${geometry}</p:spPr><p:txBody><a:bodyPr/><a:lstStyle/>${body}</p:txBody></p:sp>`;
const tree = (shapes: string) =>
  `<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>${shapes}</p:spTree></p:cSld>`;
const xfrm = (x: number, y: number, w: number, h: number) => `<a:xfrm><a:off x="${x}" y="${y}"/><a:ext cx="${w}" cy="${h}"/></a:xfrm>`;

function slideXml(s: SlideModel, k: number, warnings: string[]): string {
  if (s.layout === "title") {
    let shapes = sp(2, "Titre 1", '<p:ph type="ctrTitle"/>', `<a:p><a:pPr algn="ctr"/>${runs(s.title)}</a:p>`);
    if (s.subtitle.length)
      shapes += sp(3, "Sous-titre 2", '<p:ph type="subTitle" idx="1"/>', s.subtitle.map((l) => `<a:p><a:pPr marL="0" indent="0" algn="ctr"><a:buNone/></a:pPr>${runs(l)}</a:p>`).join(""));
    return `${XML}<p:sld ${NS}>${tree(shapes)}<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>`;
  }
  const rows = s.table?.length ?? 0;
  const n = s.body.length + rows;
  const size = n <= 6 ? undefined : n <= 9 ? 2000 : n <= 12 ? 1600 : 1400;
  let shapes = s.title ? sp(2, "Titre 1", '<p:ph type="title"/>', `<a:p>${runs(s.title)}</a:p>`) : "";
  let tableTop = 1825625;
  if (s.body.length) {
    const paras = s.body
      .map((it) => {
        if (it.kind === "bullet") return `<a:p>${it.level > 0 ? `<a:pPr lvl="${it.level}"/>` : ""}${runs(it.text, size)}</a:p>`;
        if (it.kind === "number")
          return `<a:p><a:pPr${it.level > 0 ? ` lvl="${it.level}"` : ""}><a:buFont typeface="+mj-lt"/><a:buAutoNum type="${["arabicPeriod", "alphaLcPeriod", "romanLcPeriod"][it.level]}"/></a:pPr>${runs(it.text, size)}</a:p>`;
        const none = '<a:pPr marL="0" indent="0"><a:buNone/></a:pPr>';
        if (it.kind === "code") return `<a:p>${none}${runXml({ text: it.text.replace(/`/g, "'"), code: true }, size)}</a:p>`;
        return `<a:p>${none}${runs(it.text, size, it.kind === "sub")}</a:p>`;
      })
      .join("");
    let geometry = "";
    if (s.table) {
      const h = Math.max(457200, Math.round((s.body.length * 457200 * (size ?? 2400)) / 2400));
      geometry = xfrm(838200, 1825625, 10515600, h);
      tableTop = 1825625 + h;
    }
    shapes += sp(3, "Contenu 2", '<p:ph idx="1"/>', paras, geometry);
  }
  if (s.table) {
    const cols = s.table.reduce((m, r) => Math.max(m, r.length), 0) || 1;
    const colW = Math.floor(10515600 / cols);
    const rowH = rows > 8 ? 300000 : 370840;
    const textSize = rows > 8 ? 1200 : 1400;
    const trs = s.table
      .map((r, ri) => `<a:tr h="${rowH}">${Array.from({ length: cols }, (_v, c) => `<a:tc><a:txBody><a:bodyPr/><a:lstStyle/><a:p>${runs(r[c] ?? "", textSize, ri === 0)}</a:p></a:txBody><a:tcPr/></a:tc>`).join("")}</a:tr>`)
      .join("");
    shapes += `<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="Tableau 3"/><p:cNvGraphicFramePr><a:graphicFrameLocks noGrp="1"/></p:cNvGraphicFramePr><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="838200" y="${tableTop}"/><a:ext cx="${colW * cols}" cy="${rowH * rows}"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl><a:tblPr firstRow="1" bandRow="1"><a:tableStyleId>{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}</a:tableStyleId></a:tblPr><a:tblGrid>${`<a:gridCol w="${colW}"/>`.repeat(cols)}</a:tblGrid>${trs}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>`;
    if (tableTop + rowH * rows > 6858000 - 365125) warnings.push(`diapo ${k} : le tableau (${rows} lignes) déborde, à scinder`);
  } else if (s.body.length > 14) warnings.push(`diapo ${k} : ${s.body.length} lignes, texte petit, à scinder`);
  return `${XML}<p:sld ${NS}>${tree(shapes)}<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>`;
}

function themeXml(): string {
  const c = (n: string, v: string) => `<a:${n}><a:srgbClr val="${v}"/></a:${n}>`;
  const fill = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>';
  return `${XML}<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="K.Elvra"><a:themeElements><a:clrScheme name="K.Elvra"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>${c("dk2", "1C2249")}${c("lt2", "E8EBF4")}${c("accent1", "404C7D")}${c("accent2", "778BC0")}${c("accent3", "3B755F")}${c("accent4", "1C2249")}${c("accent5", "A5A5A5")}${c("accent6", "C9A227")}${c("hlink", "404C7D")}${c("folHlink", "778BC0")}</a:clrScheme><a:fontScheme name="K.Elvra"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="K.Elvra"><a:fillStyleLst>${fill.repeat(3)}</a:fillStyleLst><a:lnStyleLst>${`<a:ln w="6350">${fill}</a:ln>`.repeat(3)}</a:lnStyleLst><a:effectStyleLst>${"<a:effectStyle><a:effectLst/></a:effectStyle>".repeat(3)}</a:effectStyleLst><a:bgFillStyleLst>${fill.repeat(3)}</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>`;
}

const CLR_MAP = '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>';

function masterXml(): string {
  const lvl = (i: number, marL: number, indent: number, char: string, size: number) =>
    `<a:lvl${i}pPr marL="${marL}" indent="${indent}"><a:spcBef><a:spcPts val="600"/></a:spcBef><a:buFont typeface="Arial"/><a:buChar char="${char}"/><a:defRPr sz="${size}"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="+mn-lt"/></a:defRPr></a:lvl${i}pPr>`;
  const shapes =
    sp(2, "Espace réservé du titre 1", '<p:ph type="title"/>', "<a:p/>", xfrm(838200, 365125, 10515600, 1325563)).replace("<a:bodyPr/>", '<a:bodyPr anchor="ctr"/>') +
    sp(3, "Espace réservé du texte 2", '<p:ph type="body" idx="1"/>', "<a:p/>", xfrm(838200, 1825625, 10515600, 4351338));
  return `${XML}<p:sldMaster ${NS}><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="bg1"/></p:bgRef></p:bg>${tree(shapes).replace("<p:cSld>", "")}${CLR_MAP}<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/><p:sldLayoutId id="2147483650" r:id="rId2"/></p:sldLayoutIdLst><p:txStyles><p:titleStyle><a:lvl1pPr algn="l"><a:defRPr sz="3600" b="1"><a:solidFill><a:schemeClr val="tx2"/></a:solidFill><a:latin typeface="+mj-lt"/></a:defRPr></a:lvl1pPr></p:titleStyle><p:bodyStyle>${lvl(1, 342900, -342900, "•", 2400)}${lvl(2, 742950, -285750, "–", 2000)}${lvl(3, 1143000, -228600, "•", 1800)}</p:bodyStyle><p:otherStyle><a:lvl1pPr><a:defRPr sz="1800"/></a:lvl1pPr></p:otherStyle></p:txStyles></p:sldMaster>`;
}

function layoutXml(kind: "title" | "obj"): string {
  const shapes =
    kind === "title"
      ? sp(2, "Titre 1", '<p:ph type="ctrTitle"/>', '<a:lstStyle><a:lvl1pPr algn="ctr"><a:defRPr sz="4400"/></a:lvl1pPr></a:lstStyle><a:p/>', xfrm(1524000, 1122363, 9144000, 2387600)).replace("<a:bodyPr/><a:lstStyle/>", '<a:bodyPr anchor="b"/>') +
        sp(3, "Sous-titre 2", '<p:ph type="subTitle" idx="1"/>', '<a:lstStyle><a:lvl1pPr marL="0" indent="0" algn="ctr"><a:buNone/><a:defRPr sz="2400"/></a:lvl1pPr></a:lstStyle><a:p/>', xfrm(1524000, 3602038, 9144000, 1655762)).replace("<a:bodyPr/><a:lstStyle/>", "<a:bodyPr/>")
      : sp(2, "Titre 1", '<p:ph type="title"/>', "<a:p/>") + sp(3, "Contenu 2", '<p:ph idx="1"/>', "<a:p/>");
  const nameText = kind === "title" ? "Diapositive de titre" : "Titre et contenu";
  return `${XML}<p:sldLayout ${NS} type="${kind}" preserve="1">${tree(shapes).replace("<p:cSld>", `<p:cSld name="${nameText}">`)}<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>`;
}

function notesMasterXml(): string {
  const shapes =
    sp(2, "Espace réservé de l'image des diapositives 1", '<p:ph type="sldImg" idx="2"/>', "<a:p/>", xfrm(685800, 1143000, 5486400, 3086100)) +
    sp(3, "Espace réservé des notes 2", '<p:ph type="body" idx="1"/>', "<a:p/>", xfrm(685800, 4400550, 5486400, 3600450));
  return `${XML}<p:notesMaster ${NS}>${tree(shapes)}${CLR_MAP}<p:notesStyle><a:lvl1pPr><a:defRPr sz="1200"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill></a:defRPr></a:lvl1pPr></p:notesStyle></p:notesMaster>`;
}

function notesSlideXml(notes: string[]): string {
  const shapes = sp(2, "Espace réservé de l'image des diapositives 1", '<p:ph type="sldImg"/>', "<a:p/>") + sp(3, "Espace réservé des notes 2", '<p:ph type="body" idx="1"/>', notes.map((l) => `<a:p>${runs(l)}</a:p>`).join(""));
  return `${XML}<p:notes ${NS}>${tree(shapes)}<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>`;
}

export async function buildPptx(slides: readonly SlideModel[]): Promise<{ bytes: Uint8Array; warnings: string[] }> {
  const warnings: string[] = [];
  const parts: Array<[string, string]> = [];
  const overrides: Array<[string, string]> = [];
  const PML = "application/vnd.openxmlformats-officedocument.presentationml";
  slides.forEach((s, i) => {
    const k = i + 1;
    parts.push([`ppt/slides/slide${k}.xml`, slideXml(s, k, warnings)]);
    overrides.push([`/ppt/slides/slide${k}.xml`, `${PML}.slide+xml`]);
    const slideRels: Array<[string, string, string]> = [["rId1", "slideLayout", `../slideLayouts/slideLayout${s.layout === "title" ? 1 : 2}.xml`]];
    if (s.notes.length) {
      parts.push([`ppt/notesSlides/notesSlide${k}.xml`, notesSlideXml(s.notes)]);
      parts.push([`ppt/notesSlides/_rels/notesSlide${k}.xml.rels`, rels([["rId1", "notesMaster", "../notesMasters/notesMaster1.xml"], ["rId2", "slide", `../slides/slide${k}.xml`]])]);
      overrides.push([`/ppt/notesSlides/notesSlide${k}.xml`, `${PML}.notesSlide+xml`]);
      slideRels.push(["rId2", "notesSlide", `../notesSlides/notesSlide${k}.xml`]);
    }
    parts.push([`ppt/slides/_rels/slide${k}.xml.rels`, rels(slideRels)]);
  });
  const ids = slides.map((_s, i) => `<p:sldId id="${256 + i}" r:id="rId${10 + i}"/>`).join("");
  parts.push([
    "ppt/presentation.xml",
    `${XML}<p:presentation ${NS} saveSubsetFonts="1"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:notesMasterIdLst><p:notesMasterId r:id="rId2"/></p:notesMasterIdLst><p:sldIdLst>${ids}</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>`,
  ]);
  parts.push([
    "ppt/_rels/presentation.xml.rels",
    rels([
      ["rId1", "slideMaster", "slideMasters/slideMaster1.xml"],
      ["rId2", "notesMaster", "notesMasters/notesMaster1.xml"],
      ["rId3", "theme", "theme/theme1.xml"],
      ["rId4", "tableStyles", "tableStyles.xml"],
      ...slides.map((_s, i): [string, string, string] => [`rId${10 + i}`, "slide", `slides/slide${i + 1}.xml`]),
    ]),
  ]);
  parts.push(["ppt/slideMasters/slideMaster1.xml", masterXml()]);
  parts.push(["ppt/slideMasters/_rels/slideMaster1.xml.rels", rels([["rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"], ["rId2", "slideLayout", "../slideLayouts/slideLayout2.xml"], ["rId3", "theme", "../theme/theme1.xml"]])]);
  parts.push(["ppt/slideLayouts/slideLayout1.xml", layoutXml("title")]);
  parts.push(["ppt/slideLayouts/_rels/slideLayout1.xml.rels", rels([["rId1", "slideMaster", "../slideMasters/slideMaster1.xml"]])]);
  parts.push(["ppt/slideLayouts/slideLayout2.xml", layoutXml("obj")]);
  parts.push(["ppt/slideLayouts/_rels/slideLayout2.xml.rels", rels([["rId1", "slideMaster", "../slideMasters/slideMaster1.xml"]])]);
  parts.push(["ppt/notesMasters/notesMaster1.xml", notesMasterXml()]);
  parts.push(["ppt/notesMasters/_rels/notesMaster1.xml.rels", rels([["rId1", "theme", "../theme/theme2.xml"]])]);
  parts.push(["ppt/theme/theme1.xml", themeXml()]);
  parts.push(["ppt/theme/theme2.xml", themeXml()]);
  parts.push([
    "ppt/tableStyles.xml",
    `${XML}<a:tblStyleLst xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" def="{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}"/>`,
  ]);
  parts.push(["_rels/.rels", rels([["rId1", "officeDocument", "ppt/presentation.xml"]])]);
  overrides.unshift(
    ["/ppt/presentation.xml", `${PML}.presentation.main+xml`],
    ["/ppt/slideMasters/slideMaster1.xml", `${PML}.slideMaster+xml`],
    ["/ppt/slideLayouts/slideLayout1.xml", `${PML}.slideLayout+xml`],
    ["/ppt/slideLayouts/slideLayout2.xml", `${PML}.slideLayout+xml`],
    ["/ppt/notesMasters/notesMaster1.xml", `${PML}.notesMaster+xml`],
    ["/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"],
    ["/ppt/theme/theme2.xml", "application/vnd.openxmlformats-officedocument.theme+xml"],
    ["/ppt/tableStyles.xml", `${PML}.tableStyles+xml`],
  );
  const types = `${XML}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>${overrides.map(([p, t]) => `<Override PartName="${p}" ContentType="${t}"/>`).join("")}</Types>`;
  parts.unshift(["[Content_Types].xml", types]);
  const bytes = await writeZip(parts.map(([name, text]) => ({ name, data: utf8Bytes(text) })));
  return { bytes, warnings };
}
