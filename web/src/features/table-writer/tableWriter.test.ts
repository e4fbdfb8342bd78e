// The spreadsheet writer through its tool entry, writing with the real scoped commands on a
// temporary home, reading back with the tabular readers and looking inside with Python's zipfile.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { resetSettingsForTests } from "$lib/settings";
import { readXlsx, setDataProfileEnabled } from "$features/data-tables";
import { applyTableOp, buildCsv, evaluateFormula, formulaByColumns, MODULE_OFF_TEXT, uniqueSheetNames, writeTableFileTool, type OutputToolContext, type WriterTable } from "./index";
import { realFiles, zipParts, type RealFiles } from "./testing";

describe("evaluateFormula", () => {
  const table: WriterTable = { name: "t", columns: ["prix", "quantité", "texte", "calc"], rows: [], untyped: true, decimalComma: true };
  const row = ["2,5", 4, "abc", { f: "[prix]*2" }];
  it.each([
    ["[prix]*[quantité]", 10],
    ["=([prix]+1.5)*-[quantité]", -16],
    ["[calc]+1", 6],
    ["-(-[quantité])/8", 0.5],
    ["[prix]/0", null],
    ["[texte]+1", null],
    ["[inconnue]", null],
    ["SUM([prix])", null],
    ["[prix] 2", null],
    ["([prix]", null],
  ])("%s gives %s", (formula, value) => {
    expect(evaluateFormula(formula, table, row)).toBe(value);
  });

  it("stops a formula that refers to itself", () => {
    const loop: WriterTable = { name: "t", columns: ["a"], rows: [] };
    expect(evaluateFormula("[a]", loop, [{ f: "[a]+1" }])).toBeNull();
  });
});

describe("formulaByColumns", () => {
  it.each([
    ["A2+B2", "[a]+[b]"],
    ["$A$2*2", "[a]*2"],
    ['IF(A2="B2",C2,0)', 'IF([a]="B2",[c],0)'],
    ["A3", null],
    ["SUM(A2:B2)", null],
    ["Feuil2!A2", null],
    ["D2", null],
  ])("%s in row 2", (formula, out) => {
    expect(formulaByColumns(formula, 2, ["a", "b", "c"])).toBe(out);
  });
});

describe("sheet names and CSV text", () => {
  it("makes names Excel accepts, unique ignoring case, within 31 characters", () => {
    const long = "x".repeat(40);
    expect(uniqueSheetNames(["Data", "data", "a/b:c", "  ", long, long, "DATA"])).toEqual([
      "Data",
      "data_2",
      "a_b_c",
      "Feuille4",
      "x".repeat(31),
      `${"x".repeat(29)}_2`,
      "DATA_3",
    ]);
  });

  it("writes a BOM, CR LF after every row and quotes only where needed", () => {
    const t: WriterTable = { name: "t", columns: ["a", "b;c"], rows: [["1,5", 'dit "oui"'], [null, "deux\nlignes"]] };
    expect(buildCsv(t, ";")).toBe('\uFEFFa;"b;c"\r\n1,5;"dit ""oui"""\r\n;"deux\nlignes"\r\n');
    expect(() => buildCsv({ name: "t", columns: ["a"], rows: [[{ f: "1+1" }]] })).toThrow("formules : sortie .xlsx seulement");
  });
});

describe("table operations", () => {
  const clients = (): WriterTable[] => [
    { name: "ventes", columns: ["client", "montant"], rows: [["a", 1], ["b", 2], ["a", 1], ["a", 3], ["b", 2]] },
  ];
  it.each([
    [{ op: "dedupe" }, "ventes : 2 doublon(s) retiré(s) (1re occurrence gardée, tous identiques à la ligne gardée)", 3],
    [{ op: "dedupe", columns: ["client"] }, "ventes : 3 doublon(s) retiré(s) sur client (1re occurrence gardée, dont 1 différent(s) de la ligne gardée sur d'autres colonnes)", 2],
    [{ op: "dedupe", columns: ["client", "montant"], sheet: "ventes" }, "ventes : 2 doublon(s) retiré(s) sur client, montant (1re occurrence gardée, tous identiques à la ligne gardée)", 3],
    [{ op: "append_rows", rows: [["c", "4"], "d"] }, "ventes : 2 ligne(s) ajoutée(s)", 7],
  ])("%j", (op, line, rows) => {
    const tables = clients();
    expect(applyTableOp(tables, op, true)).toBe(line);
    expect(tables[0]!.rows).toHaveLength(rows);
  });

  it("says nothing was removed when there were no duplicates", () => {
    const tables: WriterTable[] = [{ name: "t", columns: ["a"], rows: [[1], [2]] }];
    expect(applyTableOp(tables, { op: "dedupe" }, false)).toBe("t : 0 doublon(s) retiré(s) (1re occurrence gardée)");
  });

  it.each([
    [{ op: "add_column", formula: "1" }, true, "add_column : `name` requis"],
    [{ op: "add_column", name: "client", formula: "1" }, true, "add_column : « client » existe déjà"],
    [{ op: "add_column", name: "x", formula: "1" }, false, "add_column : formule, donc sortie .xlsx seulement"],
    [{ op: "add_column", name: "x" }, true, "add_column : `formula` requise"],
    [{ op: "dedupe", columns: ["nom"] }, true, "colonne inconnue « nom » dans ventes (client, montant)"],
    [{ op: "drop_columns", sheet: "autre", columns: ["a"] }, true, "feuille inconnue « autre » (ventes)"],
    [{ op: "pivot" }, true, "opération inconnue « pivot »"],
    [{ op: "append_rows", rows: [[1, 2, 3]] }, true, "ligne de 3 cellules pour 2 colonnes"],
  ])("%j refuses", (op, xlsx, message) => {
    expect(() => applyTableOp(clients(), op, xlsx)).toThrow(message);
  });
});

describe("writeTableFileTool", () => {
  let files: RealFiles;
  let ctx: OutputToolContext;
  beforeAll(() => {
    files = realFiles("zv-tablewriter-");
    ctx = { projectPath: files.project, root: files.project, convId: "conv-tw" };
  });
  afterAll(() => files?.cleanup());
  beforeEach(() => {
    resetSettingsForTests();
    setDataProfileEnabled(true);
  });
  const at = (name: string) => join(files.project, name);

  it("is refused while the module is off", async () => {
    setDataProfileEnabled(false);
    expect(await writeTableFileTool({ path: "a.csv", sheets: [{ columns: ["a"] }] }, ctx)).toEqual({ output: `write_file : ${MODULE_OFF_TEXT}`, isError: true });
  });

  it("reads a semicolon CSV with decimal commas: numbers in .xlsx, text and separator kept in .csv", async () => {
    writeFileSync(at("prix.csv"), "produit;prix\r\npomme;1,5\r\npoire;2\r\n");
    const xlsx = await writeTableFileTool({ path: "prix.xlsx", source: "prix.csv" }, ctx);
    expect(xlsx).toEqual({ output: `prix.xlsx écrit (${readFileSync(at("prix.xlsx")).length} octets) · relu : prix 2 × 2 (produit, prix)`, isError: false });
    expect((await readXlsx(new Uint8Array(readFileSync(at("prix.xlsx")))))[0]!.rows).toEqual([["pomme", 1.5], ["poire", 2]]);
    const csv = await writeTableFileTool({ path: "copie.csv", source: "prix.csv", ops: [{ op: "append_rows", rows: [["kiwi", "0,75"]] }] }, ctx);
    expect(csv.isError).toBe(false);
    expect(csv.output.split("\n")).toEqual([
      `copie.csv écrit (${readFileSync(at("copie.csv")).length} octets) · relu : copie 3 × 2 (produit, prix)`,
      "prix : 1 ligne(s) ajoutée(s)",
    ]);
    expect(readFileSync(at("copie.csv"), "utf8")).toBe("\uFEFFproduit;prix\r\npomme;1,5\r\npoire;2\r\nkiwi;0,75\r\n");
  });

  describe("cells that a spreadsheet would run", () => {
    // Each cell from the model, the CSV text written for it, and what the .xlsx holds.
    const CELLS: Array<[string, string, "formula" | "text" | "number"]> = [
      ["=1+1", "'=1+1", "formula"],
      ["=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", "text"],
      ['=CONCAT("a|b";"c")', `"'=CONCAT(""a|b"";""c"")"`, "formula"],
      ['=WEBSERVICE("https://x.example/")', `"'=WEBSERVICE(""https://x.example/"")"`, "text"],
      ["=[Budget.xlsx]Feuil1!A1", "'=[Budget.xlsx]Feuil1!A1", "text"],
      ['=HYPERLINK("http://x.example/";"lien")', `"'=HYPERLINK(""http://x.example/"";""lien"")"`, "text"],
      ['=HYPERLINK("https://x.example/";"lien")', `"'=HYPERLINK(""https://x.example/"";""lien"")"`, "formula"],
      ["+33 6 12 34 56 78", "'+33 6 12 34 56 78", "text"],
      ["@SUM(1)", "'@SUM(1)", "text"],
      ["\tonglet", "'\tonglet", "text"],
      ["\rretour", `"'\rretour"`, "text"],
      ["-5", "-5", "number"],
      ["-5 €", "'-5 €", "text"],
      ["bonjour", "bonjour", "text"],
    ];

    it("writes them as text in CSV, with a note in the answer", async () => {
      const out = await writeTableFileTool({ path: "cellules.csv", sheets: [{ columns: ["v"], rows: CELLS.map(([v]) => [v]) }] }, ctx);
      expect(out.isError).toBe(false);
      expect(out.output).toContain("12 cellule(s) commençant par = + - @, tabulation ou retour chariot, précédée(s) d'une apostrophe pour rester du texte");
      const lines = readFileSync(at("cellules.csv"), "utf8").slice(1).split("\r\n");
      expect(lines.slice(1, -1)).toEqual(CELLS.map(([, csv]) => csv));
    });

    it("writes formulas that call outside the workbook as text in .xlsx, with a warning", async () => {
      const out = await writeTableFileTool({ path: "cellules.xlsx", sheets: [{ columns: ["v"], rows: CELLS.map(([v]) => [v]) }] }, ctx);
      expect(out.isError).toBe(false);
      expect(out.output).toContain("⚠ 4 formule(s) écrite(s) comme texte, car elles appellent l'extérieur du classeur : =cmd|' /C calc'!A0 (DDE) ; =WEBSERVICE(");
      const [back] = await readXlsx(new Uint8Array(readFileSync(at("cellules.xlsx"))));
      const kinds = back!.rows.map((row, r) => (back!.formulas?.[r]?.[0] ? "formula" : typeof row[0] === "number" ? "number" : "text"));
      expect(kinds).toEqual(CELLS.map(([, , kind]) => kind));
      expect(back!.rows[1]![0]).toBe("=cmd|' /C calc'!A0");
    });
  });

  it("writes formulas over bracketed columns with cached values, dates typed, recalculation on load", async () => {
    const out = await writeTableFileTool(
      {
        path: "ventes.xlsx",
        sheets: [
          { name: "Data", columns: ["prix", "quantité", "jour"], rows: [[2, 3, "2024-03-01"], ["4", "'5", "2024-03-01 08:30"]] },
          { name: "data", columns: ["note"], rows: ["=1+1"] },
        ],
        ops: [{ op: "add_column", sheet: "Data", name: "total", formula: "=[prix]*[quantité]" }],
      },
      ctx,
    );
    expect(out.output.split("\n")).toEqual([
      `ventes.xlsx écrit (${readFileSync(at("ventes.xlsx")).length} octets) · relu : Data 2 × 4 (prix, quantité, jour, total) · data_2 1 × 1 (note)`,
      "Data : colonne « total » ajoutée",
      "formules : valeur en cache si arithmétique simple, sinon calculée à l'ouverture",
    ]);
    const zip = zipParts(at("ventes.xlsx"), ["xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"]);
    expect(zip.names).toEqual([
      "[Content_Types].xml",
      "_rels/.rels",
      "xl/workbook.xml",
      "xl/_rels/workbook.xml.rels",
      "xl/styles.xml",
      "xl/worksheets/sheet1.xml",
      "xl/worksheets/sheet2.xml",
    ]);
    expect(zip.texts["xl/workbook.xml"]).toContain('<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="data_2" sheetId="2" r:id="rId2"/></sheets><calcPr calcId="191029" fullCalcOnLoad="1"/>');
    const sheet = zip.texts["xl/worksheets/sheet1.xml"]!;
    expect(sheet).toContain('<dimension ref="A1:D3"/>');
    expect(sheet).toContain(
      '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><v>3</v></c><c r="C2" s="1"><v>45352</v></c><c r="D2"><f>A2*B2</f><v>6</v></c></row>' +
        '<row r="3"><c r="A3"><v>4</v></c><c r="B3" t="inlineStr"><is><t xml:space="preserve">5</t></is></c><c r="C3" s="2"><v>45352.354166666664</v></c><c r="D3"><f>A3*B3</f></c></row>',
    );
    expect(zip.texts["xl/worksheets/sheet2.xml"]).toContain('<c r="A2"><f>1+1</f><v>2</v></c>');
    const back = await readXlsx(new Uint8Array(readFileSync(at("ventes.xlsx"))));
    expect(back[0]!.rows[0]).toEqual([2, 3, "2024-03-01", 6]);
    expect(back[0]!.rows[1]!.slice(1, 3)).toEqual(["5", "2024-03-01 08:30"]);
  });

  it("keeps a source formula within its own row as bracketed columns", async () => {
    await writeTableFileTool({ path: "base.xlsx", sheets: [{ columns: ["a", "b", "c"], rows: [[1, 2, "=[a]+[b]"]] }] }, ctx);
    const out = await writeTableFileTool({ path: "suite.xlsx", source: "base.xlsx", ops: [{ op: "drop_columns", columns: ["b"] }, { op: "add_column", name: "d", formula: "[a]*10" }] }, ctx);
    expect(out.isError).toBe(true);
    expect(out.output).toBe("write_file : formule « [a]+[b] » : colonne inconnue [b]");
    const ok = await writeTableFileTool({ path: "suite.xlsx", source: "base.xlsx", ops: [{ op: "add_column", name: "d", formula: "[c]*10" }] }, ctx);
    expect(ok.isError).toBe(false);
    expect((await writeTableFileTool({ path: "suite.csv", source: "base.xlsx" }, ctx)).output).toBe("write_file : formules : sortie .xlsx seulement");
    expect(zipParts(at("suite.xlsx"), ["xl/worksheets/sheet1.xml"]).texts["xl/worksheets/sheet1.xml"]).toContain('<c r="C2"><f>A2+B2</f><v>3</v></c><c r="D2"><f>C2*10</f><v>30</v></c>');
  });

  it.each([
    [{ path: "a.txt", sheets: [] }, "`path` doit finir par .xlsx ou .csv"],
    [{ path: "a.xlsx" }, "rien à écrire : donne `source` ou `sheets`"],
    [{ path: "a.xlsx", sheets: [{ name: "x" }] }, "chaque feuille de `sheets` demande `columns`"],
    [{ path: "a.xlsx", sheets: [{ name: "x", columns: [] }, { name: "x", columns: [] }] }, "feuille « x » déjà présente"],
    [{ path: "a.xlsx", sheets: [{ columns: ["prix"], rows: [[1]] }], ops: [{ op: "add_column", name: "d", formula: "=prix*2" }] }, "formule « prix*2 » : écris [prix] (colonne entre crochets)"],
    [{ path: "a.csv", sheets: [{ columns: ["a"] }, { columns: ["b"] }] }, "CSV = une seule table, 2 ici : écris un .xlsx"],
  ])("%j refuses", async (args, message) => {
    expect(await writeTableFileTool(args, ctx)).toEqual({ output: `write_file : ${message}`, isError: true });
  });

  it("keeps a text starting with = as text in a .csv", async () => {
    expect((await writeTableFileTool({ path: "texte.csv", sheets: [{ columns: ["a"], rows: ["=1+1"] }] }, ctx)).isError).toBe(false);
    expect(readFileSync(at("texte.csv"), "utf8")).toBe("\uFEFFa\r\n'=1+1\r\n");
  });

  it("writes a new file where it was asked even when a namesake lies above the project", async () => {
    writeFileSync(join(files.home, "voisin.csv"), "x\r\n1\r\n");
    const out = await writeTableFileTool({ path: "voisin.csv", sheets: [{ columns: ["y"], rows: [2] }] }, ctx);
    expect(out.output).toBe(`voisin.csv écrit (9 octets) · relu : voisin 1 × 1 (y)`);
    expect(readFileSync(at("voisin.csv"), "utf8")).toBe("\uFEFFy\r\n2\r\n");
    expect(readFileSync(join(files.home, "voisin.csv"), "utf8")).toBe("x\r\n1\r\n");
  });

  it("asks for absolute paths without a project", async () => {
    const none: OutputToolContext = { projectPath: null, root: "", convId: "conv-tw" };
    expect((await writeTableFileTool({ path: "/tmp/x.csv", source: "rel.csv" }, none)).output).toBe("write_file : aucun projet ouvert : chemin absolu requis (rel.csv)");
  });

  it("never replaces an existing file without overwrite, and names the source when it is the target", async () => {
    writeFileSync(at("s.csv"), "a\r\n1\r\n");
    const onSource = await writeTableFileTool({ path: "s.csv", source: "s.csv" }, ctx);
    expect(onSource.output).toBe(
      "write_file : s.csv existe déjà. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant) (c'est la source : écris une copie, ou modifie-la en place avec `ops` sans `source`).",
    );
    expect(readFileSync(at("s.csv"), "utf8")).toBe("a\r\n1\r\n");
    const replaced = await writeTableFileTool({ path: "s.csv", source: "s.csv", overwrite: true, ops: [{ op: "append_rows", rows: [2] }] }, ctx);
    expect(replaced.isError).toBe(false);
    expect(readFileSync(at("s.csv"), "utf8")).toBe("\uFEFFa\r\n1\r\n2\r\n");
  });

  it("uses the guard and the writer it is given", async () => {
    const calls: unknown[][] = [];
    const guarded: OutputToolContext = {
      ...ctx,
      guard: (p) => (p.endsWith("refus.csv") ? "🛑 refusé" : null),
      writeGuarded: async (...args) => (calls.push(args.slice(0, 2).concat(args.slice(3))), ["copie de sauvegarde : x"]),
    };
    expect((await writeTableFileTool({ path: "refus.csv", sheets: [{ columns: ["a"] }] }, guarded)).output).toBe("write_file : 🛑 refusé");
    writeFileSync(at("w.csv"), "a\r\n");
    const out = await writeTableFileTool({ path: "w.csv", sheets: [{ columns: ["a"] }], overwrite: true }, guarded);
    expect(out.output.split("\n").at(-1)).toBe("copie de sauvegarde : x");
    expect(calls).toEqual([[at("w.csv"), "w.csv", true, files.project, "conv-tw", null]]);
  });
});
