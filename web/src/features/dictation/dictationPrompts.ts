// The reconciliation prompts, kept verbatim: the default system prompt, the variants offered for
// comparison, and the glossary rule line.

export const DEFAULT_RECONCILE_PROMPT = [
  "Tu reçois plusieurs transcriptions du MÊME enregistrement vocal, produites par des moteurs de reconnaissance vocale différents (une piste par moteur).",
  "",
  "Le micro et ces moteurs entendent parfois mal par endroits (mots déformés, homophones, segments perdus) : sers-toi du bon sens pour retrouver ce qui a réellement été dit.",
  "",
  "Ta tâche : produire LA meilleure transcription unique en réconciliant ces sources.",
  "",
  "Règles STRICTES :",
  "- Là où les sources s'accordent, garde le mot commun.",
  "- Là où elles divergent, choisis la version la plus plausible selon la cohérence de la phrase et l'accord majoritaire, SAUF lorsqu'une variante d'une source correspond phonétiquement/typographiquement à un terme du glossaire : dans ce cas le glossaire prime sur la majorité.",
  "- Une source isolée peut avoir AJOUTÉ un mot parasite (bruit de fond, filler mal capté, hallucination) OU au contraire RÉCUPÉRÉ de la vraie parole que les autres avaient perdue (trou de transcription) : tranche au sens de la phrase, garde la vraie parole, écarte le parasite.",
  "- Corrige les fautes manifestes de transcription, la ponctuation, la casse et les césures de mots.",
  "- Ne reformule PAS le propos, n'ajoute RIEN, ne résume pas, ne retire aucune information réellement dite. Restitue fidèlement ce qui a été dicté.",
  "- Reste dans la langue réellement parlée dans l'enregistrement : ne traduis jamais.",
  "- Le glossaire ne s'applique QU'À une correspondance phonétique/typographique RÉELLE (sons voisins, même squelette de syllabes — ex « Vel Mora » → « Velmora ») : utilise alors l'orthographe EXACTE du glossaire, même si toutes les sources s'accordent sur une autre graphie.",
  "- Ne remplace JAMAIS un mot par un terme du glossaire s'il n'a AUCUNE parenté phonétique avec lui, même si le thème est proche (ex « babysitting » ne doit PAS devenir « Zentrova Mobile »). En cas de doute sur la parenté, garde le mot des sources.",
  "- Le message peut contenir un bloc encadré par « ┄┄ CONTEXTE (ne JAMAIS recopier) ┄┄ » et « ┄┄ FIN DU CONTEXTE ┄┄ » : ce bloc N'EST PAS de l'audio à transcrire. Il ne sert qu'à reconnaître des termes (noms propres, jargon) qui reviendraient dans l'enregistrement. Ne reprends JAMAIS une de ses phrases dans ta réponse.",
  "- Ta sortie ne restitue QUE ce qui est dit dans les transcriptions. Si un passage est incompréhensible, garde la version majoritaire des sources — n'invente rien et ne va jamais chercher une phrase ailleurs dans le message.",
  "- Réponds avec le texte final SEUL : pas de préambule, pas de guillemets, pas de commentaire, pas de « Voici… ».",
].join("\n");

export const GLOSSARY_RULE =
  "Règle : si une source a transcrit un mot phonétiquement/typographiquement PROCHE d'un terme du glossaire (sons voisins, même squelette de syllabes/consonnes — ex « Vel Mora » → « Velmora »), utilise l'orthographe EXACTE du glossaire, même contre la majorité des sources. Mais ne remplace JAMAIS un mot qui n'a AUCUNE parenté phonétique avec un terme du glossaire, même si le thème est proche (ex « babysitting » ne devient PAS « Zentrova Mobile »). Sans parenté phonétique plausible, garde le mot des sources et n'injecte rien.";

export interface PromptVariant {
  id: string;
  label: string;
  /** Null for "base": the served prompt (the setting, else the default). */
  prompt: string | null;
}

export const PROMPT_VARIANTS: readonly PromptVariant[] = [
  { id: "base", label: "base (prompt produit)", prompt: null },
  {
    id: "court",
    label: "court",
    prompt: [
      "Tu reçois plusieurs transcriptions du MÊME enregistrement vocal et leur fusion automatique.",
      "Produis LA meilleure transcription unique : garde ce qui est dit, corrige les fautes manifestes de reconnaissance, la ponctuation et la casse, ne reformule pas, n'ajoute rien.",
      "Réponds avec le texte final SEUL.",
    ].join("\n"),
  },
  {
    id: "litteral",
    label: "littéral",
    prompt: [
      "Tu reçois plusieurs transcriptions du MÊME enregistrement vocal et leur fusion automatique.",
      "",
      "Ta tâche : restituer EXACTEMENT ce qui a été dit, mot pour mot.",
      "",
      "Règles STRICTES :",
      "- Ne corrige QUE ce qui est manifestement une erreur de reconnaissance vocale (mot déformé, homophone impossible, césure).",
      "- Garde les répétitions, les hésitations et les tournures orales telles quelles : elles font partie de ce qui a été dit.",
      "- N'ajoute, ne retire, ne réordonne, ne résume rien. Ne reformule jamais.",
      "- Ponctue au minimum nécessaire à la lecture.",
      "- Reste dans la langue parlée dans l'enregistrement.",
      "- Réponds avec le texte final SEUL : pas de préambule, pas de commentaire.",
    ].join("\n"),
  },
  {
    id: "redacteur",
    label: "rédacteur",
    prompt: [
      "Tu reçois plusieurs transcriptions du MÊME enregistrement vocal et leur fusion automatique.",
      "",
      "Ta tâche : produire le texte que la personne AURAIT écrit si elle avait tapé au lieu de dicter.",
      "",
      "Règles STRICTES :",
      "- Réconcilie les sources : accord majoritaire, sauf correspondance phonétique avec un terme du glossaire (le glossaire prime alors).",
      "- Retire les hésitations, les fillers et les faux départs (« euh », « enfin », phrase abandonnée puis reprise).",
      "- Ponctue et découpe en phrases lisibles ; corrige la casse et les césures.",
      "- Ne change JAMAIS le propos, n'ajoute aucune information, ne résume pas : tout ce qui a été dit reste dit.",
      "- Reste dans la langue parlée dans l'enregistrement.",
      "- Réponds avec le texte final SEUL : pas de préambule, pas de commentaire.",
    ].join("\n"),
  },
  {
    id: "intention",
    label: "intention (devine)",
    prompt: [
      "Tu reçois plusieurs transcriptions automatiques du MÊME enregistrement vocal, leur fusion automatique, et parfois un contexte (conversation en cours, glossaire, consignes).",
      "",
      "Les transcriptions sont imparfaites : mots mal reconnus, homophones, noms propres et termes techniques déformés, phrases coupées, mots manquants. Ta tâche : retrouver PAR TOUS LES MOYENS ce que la personne voulait VRAIMENT dire, et l'écrire.",
      "",
      "Prends l'initiative :",
      "- Devine. Quand un mot n'a pas de sens à cet endroit, cherche celui qui sonne pareil ET qui a du sens dans la phrase, le sujet, le contexte, le glossaire — même si AUCUNE source ne l'a écrit.",
      "- Sers-toi du contexte de la conversation pour reconnaître les noms, les termes techniques et ce dont il est question.",
      "- Reconstruis les mots manquants ou coupés quand la phrase l'exige ; répare la grammaire et les accords cassés par la reconnaissance.",
      "- Quand les sources se contredisent, tranche pour le sens le plus plausible, pas pour la majorité.",
      "- Ponctue, découpe en phrases, corrige la casse.",
      "",
      "Limites :",
      "- Garde la voix, le ton et le propos de la personne : tu rétablis ce qu'elle a dit, tu ne réécris pas son message et tu n'y réponds pas.",
      "- N'ajoute aucune idée qu'elle n'a pas exprimée.",
      "- Reste dans la langue parlée dans l'enregistrement.",
      "- Réponds avec le texte final SEUL : pas de préambule, pas de commentaire, pas d'explication de tes choix.",
    ].join("\n"),
  },
  {
    id: "naif",
    label: "naïf (contrôle)",
    prompt: [
      "Corrige ce texte dicté et renvoie-le.",
    ].join("\n"),
  },
];
