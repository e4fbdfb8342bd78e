// The quote form, its pre-fill by the agent's devis_prepare tool and the filling of a template.
import { moneyText, quoteTotals, rateText, type QuoteLine } from "./quoteNumbers";

export interface QuoteForm {
  numeroDevis: string;
  dateEmission: string;
  dateValidite: string;
  emetteurNom: string;
  emetteurAdresse: string;
  emetteurSiret: string;
  emetteurContact: string;
  clientNom: string;
  clientAdresse: string;
  lignes: QuoteLine[];
  tauxTva: number;
  conditionsPaiement: string;
  acompte: string;
  delaiExecution: string;
}

export const MISSING = "à compléter";

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const finite = (v: unknown, fallback: number): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The tool's snake-case input as a form: trimmed texts, lines with a designation, defaults for numbers. */
export function formFromDevisPrepare(input: Record<string, unknown>): QuoteForm {
  const lines = Array.isArray(input.lignes) ? input.lignes : [];
  return {
    numeroDevis: "",
    dateEmission: "",
    dateValidite: "",
    emetteurNom: text(input.emetteur_nom),
    emetteurAdresse: text(input.emetteur_adresse),
    emetteurSiret: text(input.emetteur_siret),
    emetteurContact: text(input.emetteur_contact),
    clientNom: text(input.client_nom),
    clientAdresse: text(input.client_adresse),
    lignes: lines
      .filter((l): l is Record<string, unknown> => !!l && typeof l === "object" && text((l as Record<string, unknown>).designation) !== "")
      .map((l) => ({ designation: text(l.designation), qte: finite(l.qte, 1), pu_ht: finite(l.pu_ht, 0) })),
    tauxTva: finite(input.taux_tva, 20),
    conditionsPaiement: text(input.conditions_paiement),
    acompte: text(input.acompte),
    delaiExecution: text(input.delai_execution),
  };
}

const escapeHtml = (s: string): string =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

const quantityText = (q: number): string => String(Number.isFinite(q) ? q : 0).replace(".", ",");

/**
 * A value as Markdown text that stays on its line and in its cell: line breaks become one blank,
 * other controls go, and the marks that open emphasis, links, code, HTML, cells, headings and
 * entities are escaped, as is a list or quote mark at its start.
 */
export function escapeMarkdownValue(value: string): string {
  return value
    .replace(/\s*[\r\n\v\f\u0085\u2028\u2029]+\s*/g, " ")
    .replace(/[\x00-\x08\x0e-\x1f\x7f]/g, "")
    .trim()
    .replace(/[\\`*_[\]<>|#~]/g, "\\$&")
    .replace(/&(?=#?[A-Za-z0-9]+;)/g, "\\&")
    .replace(/^([-+])/, "\\$1")
    .replace(/^(\d+)([.)])/, "$1\\$2");
}

// Values the app computes itself; every other one comes from the form and is escaped.
const COMPUTED = new Set(["type_document", "total_ht", "taux_tva", "montant_tva", "total_ttc", "ligne_qte", "ligne_pu_ht", "ligne_total_ht"]);
const PLACEHOLDER = /\{\{(\w+)\}\}/g;

/** The template with the form's values, each placed in one pass over the template alone; `html` escapes for HTML, else for Markdown. */
export function fillQuoteTemplate(template: string, form: QuoteForm, html: boolean): string {
  const put = (v: string) => {
    const shown = v.trim() === "" ? MISSING : v;
    return html ? escapeHtml(shown) : escapeMarkdownValue(shown);
  };
  const totals = quoteTotals(form.lignes, form.tauxTva);
  const rows =
    form.lignes.length > 0
      ? form.lignes.map((l, i) => ({ designation: l.designation, qte: quantityText(l.qte), pu: moneyText(l.pu_ht), total: moneyText(totals.lineTotals[i] ?? 0) }))
      : [{ designation: "", qte: "0", pu: moneyText(0), total: moneyText(0) }];
  const values: Record<string, string> = {
    type_document: "Devis",
    numero_document: form.numeroDevis,
    numero_devis: form.numeroDevis,
    date_emission: form.dateEmission,
    date_validite: form.dateValidite,
    emetteur_nom: form.emetteurNom,
    emetteur_adresse: form.emetteurAdresse,
    emetteur_siret: form.emetteurSiret,
    emetteur_contact: form.emetteurContact,
    client_nom: form.clientNom,
    client_adresse: form.clientAdresse,
    total_ht: moneyText(totals.ht),
    taux_tva: rateText(form.tauxTva),
    montant_tva: moneyText(totals.tva),
    total_ttc: moneyText(totals.ttc),
    conditions_paiement: form.conditionsPaiement,
    acompte: form.acompte,
    delai_execution: form.delaiExecution,
  };
  const fill = (line: string, known: Record<string, string>) =>
    line.replace(PLACEHOLDER, (_m, name: string) => {
      if (!Object.hasOwn(known, name)) return "";
      const value = known[name]!;
      return COMPUTED.has(name) ? (html ? escapeHtml(value) : value) : put(value);
    });
  return template
    .split("\n")
    .flatMap((line) =>
      line.includes("{{ligne_designation}}")
        ? rows.map((r) => fill(line, { ...values, ligne_designation: r.designation, ligne_qte: r.qte, ligne_pu_ht: r.pu, ligne_total_ht: r.total }))
        : [fill(line, values)],
    )
    .join("\n");
}

export const ISSUER_KEY = "zentrova.devisFactures.emetteur";

export interface RememberedIssuer {
  nom: string;
  adresse: string;
  siret: string;
  contact: string;
}

export function readIssuer(storage: Pick<Storage, "getItem">): RememberedIssuer | null {
  try {
    const v = JSON.parse(storage.getItem(ISSUER_KEY) ?? "null");
    return v && typeof v === "object" ? { nom: text(v.nom), adresse: text(v.adresse), siret: text(v.siret), contact: text(v.contact) } : null;
  } catch {
    return null;
  }
}

export function rememberIssuer(storage: Pick<Storage, "setItem">, form: QuoteForm): void {
  const issuer: RememberedIssuer = { nom: form.emetteurNom, adresse: form.emetteurAdresse, siret: form.emetteurSiret, contact: form.emetteurContact };
  storage.setItem(ISSUER_KEY, JSON.stringify(issuer));
}

export const frenchDate = (d: Date): string =>
  `${String(d.getDate()).padStart(2, "0")}/${String(d.getMonth() + 1).padStart(2, "0")}/${d.getFullYear()}`;

/** The card's first values: the agent's draft first, then the remembered issuer, today and today + 30 days. */
export function initialQuoteForm(lastForm: QuoteForm | null, issuer: RememberedIssuer | null, today: Date): QuoteForm {
  const in30 = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 30);
  const f = lastForm;
  return {
    numeroDevis: f?.numeroDevis ?? "",
    dateEmission: f?.dateEmission || frenchDate(today),
    dateValidite: f?.dateValidite || frenchDate(in30),
    emetteurNom: f?.emetteurNom || issuer?.nom || "",
    emetteurAdresse: f?.emetteurAdresse || issuer?.adresse || "",
    emetteurSiret: f?.emetteurSiret || issuer?.siret || "",
    emetteurContact: f?.emetteurContact || issuer?.contact || "",
    clientNom: f?.clientNom ?? "",
    clientAdresse: f?.clientAdresse ?? "",
    lignes: f && f.lignes.length > 0 ? f.lignes.map((l) => ({ ...l })) : [{ designation: "", qte: 1, pu_ht: 0 }],
    tauxTva: f?.tauxTva ?? 20,
    conditionsPaiement: f?.conditionsPaiement || "Paiement à 30 jours",
    acompte: f?.acompte ?? "",
    delaiExecution: f?.delaiExecution ?? "",
  };
}

const readNumber = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(String(v ?? "").replace(",", "."));
  return Number.isFinite(n) ? n : 0;
};

/** The form as written: number trimmed (or "DEV"), untouched lines dropped, unreadable numbers 0. */
export function submittedForm(form: QuoteForm): QuoteForm {
  return {
    ...form,
    numeroDevis: form.numeroDevis.trim() || "DEV",
    lignes: form.lignes
      .map((l) => ({ designation: l.designation, qte: readNumber(l.qte), pu_ht: readNumber(l.pu_ht) }))
      .filter((l) => l.designation.trim() !== "" || l.pu_ht !== 0 || l.qte !== 1),
    tauxTva: readNumber(form.tauxTva),
  };
}
