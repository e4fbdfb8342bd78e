// What the page writes into a fresh subject folder or blank project: relative path → text.
// Names and dates are joined as plain text, never through a replacement pattern.

export type SeedFiles = ReadonlyArray<readonly [relativePath: string, text: string]>;

export const HOW_WE_TALK = [
  "## Comment on parle ici",
  "",
  "La personne découvre l'application et n'est pas technique.",
  "- Parle avec des mots simples : pas de vocabulaire technique, pas de noms de fichiers dans tes réponses, ne raconte pas tes étapes internes.",
  "- Regarde d'abord ce que contient le dossier avant de poser une question.",
  "- Ne demande que ce qui manque vraiment, une seule question à la fois, en texte libre — jamais avec le formulaire de choix pour une réponse libre.",
  "- Réponds en 2 à 4 phrases et propose toujours l'étape suivante.",
  "",
].join("\n");

/** The example wishes of `idees.md`, kept to tell whether the person changed them. */
export const WEEKEND_IDEES_EXAMPLE = [
  "# Mes envies pour le week-end",
  "",
  "- Une balade en forêt le samedi matin",
  "- Un marché de producteurs pour faire le plein de bonnes choses",
  "- Un pique-nique si le temps le permet",
  "- Une visite de musée ou d'exposition",
  "- Un dîner au restaurant samedi soir",
  "- Une grasse matinée dimanche",
  "- Un film ou un jeu de société dimanche soir",
  "",
  "Contraintes :",
  "- Un budget d'environ 80 € pour le week-end",
  "- Pas de voiture le dimanche",
  "- Rentrer à la maison dimanche avant 19h",
  "",
].join("\n");

export function weekendFiles(date: string): SeedFiles {
  return [
    [
      "CLAUDE.md",
      [
        "# Mon week-end — mémoire du projet",
        "",
        "Ce dossier sert à préparer un week-end, en texte simple.",
        "",
        "- `idees.md` : les envies et les contraintes de la personne.",
        "- `emploi-du-temps.md` : l'emploi du temps au propre.",
        "- `doc/ref/ORGANISATION.md` : comment le week-end s'organise ici.",
        "",
        "## Finir chaque étape (important)",
        "",
        "Une étape n'est validée QUE lorsque tu appelles l'outil `welcome_mission_done`. Dans cet ordre :",
        "1. fais le travail (réponds, écris ou modifie les fichiers) ;",
        "2. appelle `welcome_mission_done` une seule fois ;",
        "3. PUIS écris ta courte phrase de conclusion.",
        "Ne termine jamais un tour sur du texte sans cet appel.",
        "",
        HOW_WE_TALK,
      ].join("\n"),
    ],
    [
      "doc/ref/ORGANISATION.md",
      [
        `vlm_ref@0.1.0 · created: ${date} · updated: ${date} · doc_version: 1.0.0 · type: Reference · status: Active · category: Organisation · keywords: [week-end, emploi du temps, envies, contraintes, planning, samedi, dimanche]`,
        "- **subject:** Comment s'organise le week-end",
        "- **doc_brief:** Où vivent les envies et l'emploi du temps, et à quoi ressemble un bon emploi du temps.",
        "---",
        "",
        "## Où vivent les choses",
        "",
        "- Les envies et les contraintes vivent dans `idees.md`. Son contenu de départ est un exemple : il se remplace par les vraies envies de la personne, jamais par du vide ni par des envies inventées.",
        "- L'emploi du temps vit toujours dans `emploi-du-temps.md`, et seulement là.",
        "",
        "## À quoi ressemble un bon emploi du temps",
        "",
        "- Samedi et dimanche, chacun en matin, après-midi et soir.",
        "- Fidèle à `idees.md` : ni envie oubliée, ni envie inventée.",
        "- Une seule section « À ne pas oublier » à la fin de `emploi-du-temps.md` pour les courses et les réservations, complétée sans réécrire le reste.",
        "",
        "## Les envies",
        "",
        "Une envie dite à voix haute compte comme une envie écrite.",
        "",
      ].join("\n"),
    ],
    [
      `doc/log/${date}_creation-dossier.md`,
      [
        `vlm_log@0.1.0 · created: ${date} · type: Log · status: Done · category: Organisation · keywords: [week-end, dossier, création, idees, emploi du temps]`,
        "- **subject:** Création du dossier « Mon week-end »",
        "- **doc_brief:** Mise en place du dossier de préparation du week-end.",
        "- **related_docs:** [../ref/ORGANISATION.md]",
        "---",
        "",
        "# Ce qui a été fait",
        "",
        "Le dossier « Mon week-end » a été créé avec un exemple d'envies dans `idees.md` et la référence d'organisation.",
        "",
        "L'emploi du temps n'existe pas encore : il sera écrit dans `emploi-du-temps.md` à partir des envies de la personne.",
        "",
      ].join("\n"),
    ],
    [
      "LISEZ-MOI.md",
      [
        "# Organiser ton week-end 📅",
        "",
        "1. **Les idées** : Zentrova te propose des activités à partir de tes envies.",
        "2. **L'emploi du temps** : il met ton samedi et ton dimanche au propre.",
        "3. **Les détails** : il ajoute les courses et les réservations à ne pas oublier.",
        "",
        "Clique sur la première étape, à droite, pour commencer.",
        "",
      ].join("\n"),
    ],
    ["idees.md", WEEKEND_IDEES_EXAMPLE],
  ];
}

const CV_HTML = `<!doctype html>
<html lang="fr">
<head>
<meta charset="utf-8">
<title>CV — Camille Martin</title>
<style>
  @page { size: A4; margin: 0; }
  * { box-sizing: border-box; }
  body { margin: 0; background: #e9ecf4; font-family: "Segoe UI", Arial, sans-serif; color: #1c2249; }
  .page { width: 210mm; height: 297mm; margin: 12mm auto; background: #fff; display: grid; grid-template-columns: 35% 65%; box-shadow: 0 6px 24px rgba(28, 34, 73, 0.18); animation: appear 0.4s ease-out; }
  @keyframes appear { from { opacity: 0; transform: translateY(8px); } to { opacity: 1; transform: none; } }
  aside { background: #404c7d; color: #fff; padding: 14mm 8mm; }
  .avatar { width: 30mm; height: 30mm; border-radius: 50%; background: #778bc0; display: flex; align-items: center; justify-content: center; font-size: 26pt; font-weight: 700; margin: 0 auto 8mm; }
  aside h2 { font-size: 10.5pt; text-transform: uppercase; letter-spacing: 0.08em; border-bottom: 1px solid #778bc0; padding-bottom: 2mm; margin: 7mm 0 3mm; }
  aside p, aside li { font-size: 9pt; line-height: 1.5; margin: 0; }
  aside ul { padding-left: 4mm; margin: 0; }
  .level { height: 2mm; background: #778bc0; border-radius: 1mm; margin: 1mm 0 2.5mm; }
  .level span { display: block; height: 100%; background: #45886d; border-radius: 1mm; }
  main { padding: 14mm 10mm; }
  h1 { margin: 0; font-size: 24pt; color: #1c2249; }
  .title { color: #404c7d; font-size: 12pt; margin: 1mm 0 8mm; }
  main h2 { font-size: 12pt; color: #404c7d; border-bottom: 2px solid #45886d; padding-bottom: 1.5mm; margin: 7mm 0 3mm; }
  main p, main li { font-size: 9.5pt; line-height: 1.55; }
  .job { margin-bottom: 4mm; }
  .job h3 { font-size: 10.5pt; margin: 0; }
  .pill { display: inline-block; background: #778bc0; color: #fff; border-radius: 3mm; padding: 0.5mm 2.5mm; font-size: 8pt; margin-left: 2mm; }
  @media print { body { background: #fff; } .page { margin: 0; box-shadow: none; animation: none; } }
</style>
</head>
<body>
<div class="page">
  <aside>
    <div class="avatar">CM</div>
    <h2>Contact</h2>
    <p>camille.martin@exemple.fr</p>
    <p>06 00 00 00 00</p>
    <p>Lyon (69)</p>
    <h2>Points forts</h2>
    <ul><li>Organisation</li><li>Sens du service</li><li>Travail en équipe</li></ul>
    <h2>Compétences</h2>
    <ul><li>Suivi de planning</li><li>Gestion de budget</li><li>Outils bureautiques</li></ul>
    <h2>Langues</h2>
    <p>Anglais</p><div class="level"><span style="width: 75%"></span></div>
    <p>Espagnol</p><div class="level"><span style="width: 45%"></span></div>
    <h2>Centres d'intérêt</h2>
    <p>Randonnée, photographie, cuisine</p>
  </aside>
  <main>
    <h1>Camille Martin</h1>
    <p class="title">Chargée de projet</p>
    <h2>Profil</h2>
    <p>Personne motivée et dynamique, à la recherche de nouvelles opportunités.</p>
    <h2>Expérience</h2>
    <div class="job">
      <h3>Coordinatrice de projets — Agence Horizon <span class="pill">2022 – aujourd'hui</span></h3>
    </div>
    <div class="job">
      <h3>Assistante de gestion — Atelier Boréal <span class="pill">2018 – 2022</span></h3>
      <ul>
        <li>Suivi administratif de trente chantiers par an</li>
        <li>Préparation des devis et relances clients</li>
      </ul>
    </div>
    <h2>Formation</h2>
    <p><strong>Licence professionnelle Gestion de projets</strong> — Université de Lyon, 2018</p>
    <p><strong>BTS Assistant de gestion</strong> — Lycée du Parc, 2016</p>
  </main>
</div>
</body>
</html>
`;

export function cvFiles(date: string): SeedFiles {
  return [
    [
      "LISEZ-MOI.md",
      [
        "# Bienvenue 👋",
        "",
        "Ce dossier est un terrain de jeu sans risque : un CV à améliorer, et la quête à droite pour te guider.",
        "",
        "Il est organisé à la manière Velmora :",
        "- `CV.html` : le CV lui-même ;",
        "- `TODO.md` : ce qu'il reste à faire ;",
        "- `doc/ref/POSTE-VISE.md` : l'offre visée ;",
        "- `CLAUDE.md` : la mémoire du projet.",
        "",
      ].join("\n"),
    ],
    [
      "CLAUDE.md",
      [
        "# Mon CV — mémoire du projet",
        "",
        "- Le document : `CV.html`, un CV imprimable au format A4.",
        "- L'offre visée : `doc/ref/POSTE-VISE.md`.",
        "- La liste de travail : `TODO.md`.",
        "- Le but : décrocher un poste de chargé·e de projet.",
        "- La situation : Camille Martin (personne fictive) travaille depuis 2022 comme coordinatrice de projets et veut évoluer.",
        "",
        HOW_WE_TALK,
      ].join("\n"),
    ],
    [
      "TODO.md",
      [
        "# À faire sur le CV",
        "",
        "## À compléter",
        "",
        "- [ ] Compléter l'expérience laissée vide (décrire les missions réalisées)",
        "",
        "## À améliorer",
        "",
        "- [ ] Réécrire l'accroche du profil — trop générique, la rendre percutante",
        "",
      ].join("\n"),
    ],
    ["CV.html", CV_HTML],
    [
      "doc/ref/POSTE-VISE.md",
      [
        `vlm_ref@0.1.0 · created: ${date} · updated: ${date} · doc_version: 1.0.0 · type: Reference · status: Active · category: Candidature · keywords: [offre, poste, chargé de projet, agence, attendus]`,
        "- **subject:** Offre — Chargé·e de projet (agence)",
        "- **doc_brief:** L'offre visée par le CV et ce qu'il faut y mettre en avant.",
        "---",
        "",
        "## Le poste",
        "",
        "Une agence de communication cherche un·e chargé·e de projet pour piloter des projets clients de bout en bout.",
        "",
        "## Ce qu'ils attendent",
        "",
        "- Trois ans d'expérience en coordination de projets.",
        "- Le suivi des plannings et des budgets.",
        "- Une relation client soignée.",
        "",
        "## À mettre en avant dans le CV",
        "",
        "- Les projets coordonnés et leurs résultats chiffrés.",
        "- L'aisance avec les clients et les équipes.",
        "",
      ].join("\n"),
    ],
    [
      `doc/log/${date}_creation-dossier-cv.md`,
      [
        `vlm_log@0.1.0 · created: ${date} · type: Log · status: Done · category: Candidature · keywords: [cv, dossier, création, poste visé, améliorations]`,
        "- **subject:** Mise en place du dossier « Mon CV »",
        "- **doc_brief:** Le CV, l'offre visée et la liste des améliorations à faire.",
        "- **related_docs:** [../ref/POSTE-VISE.md]",
        "---",
        "",
        "# Ce qui a été fait",
        "",
        "Le CV de départ a été déposé avec sa liste d'améliorations et l'offre visée.",
        "",
      ].join("\n"),
    ],
  ];
}

export const blankReadme = (name: string): string =>
  ["# " + name, "", "Ce projet part de zéro.", "Décris en une phrase ce que tu veux faire, et Zentrova t'aide à le construire ici, pas à pas.", ""].join("\n");

export const blankMemory = (name: string): string =>
  ["# " + name + " — mémoire du projet", "", "Ce projet a été commencé de zéro dans l'application.", "", HOW_WE_TALK].join("\n");

export function blankProjectFiles(name: string): SeedFiles {
  return [
    ["LISEZ-MOI.md", blankReadme(name)],
    ["CLAUDE.md", blankMemory(name)],
  ];
}
