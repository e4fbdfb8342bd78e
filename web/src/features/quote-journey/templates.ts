// The files a quote project is seeded with; an existing file is never overwritten.

// What a quote and an invoice say alike: the two parties, the lines and the totals.
const PARTIES_ET_MONTANTS = `## Émetteur

- {{emetteur_nom}}
- {{emetteur_adresse}}
- SIRET : {{emetteur_siret}}
- Contact : {{emetteur_contact}}

## Client

- {{client_nom}}
- {{client_adresse}}

## Prestations

| Désignation | Qté | PU HT | Total HT |
|---|---|---|---|
| {{ligne_designation}} | {{ligne_qte}} | {{ligne_pu_ht}} | {{ligne_total_ht}} |

## Totaux

- Total HT : {{total_ht}}
- TVA ({{taux_tva}}) : {{montant_tva}}
- **Total TTC : {{total_ttc}}**
`;

export const MODELE_DEVIS = `# Devis {{numero_devis}}

**Date** : {{date_emission}} · **Valable jusqu'au** : {{date_validite}}

${PARTIES_ET_MONTANTS}
## Conditions

- Paiement : {{conditions_paiement}}
- Acompte : {{acompte}}
- Délai d'exécution : {{delai_execution}}

Devis gratuit. Bon pour accord (date + signature) :
`;

export const MODELE_FACTURE = `# Facture {{numero_facture}}

**Date d'émission** : {{date_emission}} · **Prestation du** : {{date_prestation}} · **Échéance** : {{date_echeance}}

${PARTIES_ET_MONTANTS}
## Règlement

- Paiement : {{conditions_paiement}}
- Escompte : {{escompte}}
- Pénalités de retard : {{penalites_retard}} · Indemnité forfaitaire de recouvrement : 40 €
- {{mention_tva}}
`;

// Standalone: inline styles only, so the page prints the same offline.
export const MODELE_HTML = `<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>{{type_document}} {{numero_document}}</title>
<style>
  @page { size: 210mm 297mm; margin: 16mm 16mm 12mm 16mm; }
  * { box-sizing: border-box; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  html { background: #E9ECF5; }
  body { margin: 0; font-family: system-ui, sans-serif; color: #1C2249; font-size: 10.5pt; }
  .page { width: 210mm; min-height: 297mm; margin: 0 auto; padding: 16mm 16mm 12mm 16mm; background: #fff; }
  @media print { html { background: #fff; } .page { margin: 0; width: auto; min-height: 0; padding: 0; } }
  header { text-align: center; margin-bottom: 8mm; }
  header h1 { margin: 0; font-size: 22pt; letter-spacing: 1px; text-transform: uppercase; }
  header .num { color: #404C7D; font-weight: 600; }
  header .date { color: #778BC0; }
  .parties { display: flex; gap: 6mm; margin-bottom: 6mm; }
  .box { flex: 1; border: 1px solid #C9D2E8; border-radius: 4px; padding: 4mm; }
  .box h2 { margin: 0 0 2mm; font-size: 10pt; color: #404C7D; text-transform: uppercase; }
  .banner { background: #404C7D; color: #fff; padding: 2mm 4mm; font-weight: 600; }
  table { width: 100%; border-collapse: collapse; }
  th, td { padding: 2mm 3mm; border-bottom: 1px solid #C9D2E8; text-align: left; }
  th { color: #404C7D; }
  .n { text-align: right; white-space: nowrap; }
  tbody tr:nth-child(even) { background: #E9ECF5; }
  .totaux { width: 45%; margin: 4mm 0 6mm auto; }
  .totaux .ttc td { background: #1C2249; color: #fff; font-weight: 700; }
  .conditions { border: 1px solid #C9D2E8; padding: 4mm; margin-bottom: 4mm; }
  .mentions { color: #778BC0; font-size: 8.5pt; }
  .accord { border: 1px dashed #778BC0; padding: 4mm; min-height: 25mm; margin: 4mm 0; }
  footer { border-top: 1px solid #C9D2E8; padding-top: 2mm; color: #778BC0; font-size: 8.5pt; text-align: center; }
</style>
</head>
<body>
<div class="page">
<header>
  <h1>{{type_document}}</h1>
  <div class="num">N° {{numero_document}}</div>
  <div class="date">Émis le : {{date_emission}}</div>
</header>
<section class="parties">
  <div class="box">
    <h2>Émetteur</h2>
    <div>{{emetteur_nom}}</div>
    <div>{{emetteur_adresse}}</div>
    <div>SIRET : {{emetteur_siret}}</div>
    <div>{{emetteur_contact}}</div>
  </div>
  <div class="box">
    <h2>Client</h2>
    <div>{{client_nom}}</div>
    <div>{{client_adresse}}</div>
  </div>
</section>
<div class="banner">Prestations</div>
<table>
  <thead><tr><th>Désignation</th><th class="n">Qté</th><th class="n">PU HT</th><th class="n">Total HT</th></tr></thead>
  <tbody>
    <tr><td>{{ligne_designation}}</td><td class="n">{{ligne_qte}}</td><td class="n">{{ligne_pu_ht}}</td><td class="n">{{ligne_total_ht}}</td></tr>
  </tbody>
</table>
<table class="totaux">
  <tr><td>Total HT</td><td class="n">{{total_ht}}</td></tr>
  <tr><td>TVA ({{taux_tva}})</td><td class="n">{{montant_tva}}</td></tr>
  <tr class="ttc"><td>TOTAL TTC</td><td class="n">{{total_ttc}}</td></tr>
</table>
<section class="conditions">
  <h2 class="banner">Conditions</h2>
  <div>Paiement : {{conditions_paiement}}</div>
  <div>Acompte : {{acompte}}</div>
  <div>Délai d'exécution : {{delai_execution}}</div>
  <p class="mentions">Pas d'escompte pour paiement anticipé. Pénalités de retard : trois fois le taux d'intérêt légal, exigibles sans rappel (article L. 441-10 du Code de commerce). Indemnité forfaitaire pour frais de recouvrement : 40 € (article D. 441-5 du Code de commerce).</p>
</section>
<p>Ce devis est valable jusqu'au <strong>{{date_validite}}</strong> — devis gratuit.</p>
<div class="accord">
  <strong>Bon pour accord</strong>
  <div>Date :</div>
  <div>Signature et cachet :</div>
</div>
<footer>{{emetteur_nom}} · SIRET {{emetteur_siret}} · {{emetteur_adresse}} · {{emetteur_contact}}</footer>
</div>
</body>
</html>
`;

export const FACTURATION_MD = `vlm_ref@0.1.0 · created: 2026-08-09 · updated: 2026-08-09 · type: Reference · status: Active · category: Métier/Facturation · keywords: [devis, facture, mentions, tva, numerotation]

- **subject:** Faits métier — devis et factures

# Faits métier — devis et factures

## Un devis valable contient

- Les parties : émetteur (nom, adresse, SIRET, contact) et client (nom, adresse).
- Un numéro unique, la date d'émission et la durée de validité.
- Les lignes de prestations (désignation, quantité, prix unitaire HT, total HT).
- Les totaux HT, TVA et TTC, les conditions (paiement, acompte, délai d'exécution).
- La mention « Devis gratuit » (ou son prix s'il est payant).

## Une facture ajoute

- Un numéro séquentiel, sans trou.
- La date de la prestation et la date d'échéance.
- Les pénalités de retard et l'indemnité forfaitaire de recouvrement de 40 €.
- La mention d'exonération de TVA le cas échéant, et l'escompte.

## Conventions du projet

- Numéros « DEV-AAAA-NNN » pour les devis, « FAC-AAAA-NNN » pour les factures.
- Un fichier md par document dans « en_cours/ », nommé « <numéro>_<client-kebab>.md ».
- La version HTML porte le même numéro ; le md reste la source de vérité.
`;

export const EN_COURS_README = `# Documents en cours

- Un document = un fichier md copié depuis « ../modeles/ », nommé « <numéro>_<client-kebab>.md » (exemple « DEV-2026-001_dupont-menuiserie.md »).
- La version HTML confirmée porte le même numéro.
- Le md reste la source de vérité.
`;

/** Project layout, relative to the quote project folder. */
export const QUOTE_SEED_FILES: ReadonlyArray<readonly [path: string, text: string]> = [
  ["modeles/MODELE_DEVIS.md", MODELE_DEVIS],
  ["modeles/MODELE_FACTURE.md", MODELE_FACTURE],
  ["modeles/modele_devis_facture.html", MODELE_HTML],
  ["doc/ref/FACTURATION.md", FACTURATION_MD],
  ["en_cours/README.md", EN_COURS_README],
];
