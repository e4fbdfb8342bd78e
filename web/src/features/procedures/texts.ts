// The procedure texts that "/checkout" and "/memory" attach to the user's command, each written
// once; "{{TODAY}}" is replaced by the date when the block is attached.

const lines = (...parts: string[]) => parts.join("\n");

export const CHECKOUT_GIT_PROCEDURE = lines(
  "Commande /checkout — procédure NOYAU, embarquée dans l'application. Applique-la telle quelle, sans l'annoncer et sans en discuter.",
  "",
  "1. Principe : deux affichages, jamais trois. La carte (tout l'inventaire organisé et les actions proposées, seule sortie interactive) puis le rapport (ce qui a été exécuté après « Accepter »). La collecte n'est jamais affichée ; le rapport ne répète jamais l'inventaire ; chaque fait apparaît à un seul endroit. N'appelle jamais le tool `session_checkout` ici (le projet est sous git). Les commits viennent après la décision, pour que les documents écrits en finalisant entrent dans le même commit.",
  "",
  "2. Collecte, silencieuse : `git status`, `git diff --stat` et `git log -n5` du projet ouvert ; les actions de la session (Feature, Fix, Refactor, Doc, Test…) ; la couverture documentaire de chaque action (couverte par une ref dans `doc/ref/*.md`, ou un ancien `doc/_*.md` ; les logs, `CLAUDE.md` et `TODO.md` ne comptent jamais) ; les refs reliées (modifiées, à jour, à mettre à jour) ; les items « - [ ] » non cochés de `TODO.md` couverts par la session, plus ceux livrés d'après les 7 derniers jours de git log ; le nom de session « {{TODAY}} · <titre> » (50 caractères au plus) et 1 à 10 tags.",
  "",
  "3. La carte : exactement un appel de `ask_user`, avec la question « Clôturer la session ? » et un objet `gate` : `gate_kind` « checkout », `branch` (branche git courante), `title` (50 caractères au plus), `date` (« {{TODAY}} »), `tags`, `bug`, `fix`, `files`, `refs`, `commits`, `next_steps`. Boutons, dans cet ordre : « Accepter », « Annuler » ; aucune autre option ; aucun texte avant ni après.",
  "   - `bug` est le bilan (zone gauche « 📊 Bilan ») : une ligne par action, les features avant les bugs avant les refactors ; chaque ligne commence par trois emojis sans espace (statut ✅ fait, 🚧 partiel, ❌ non fait ; documentation 📗 couverte par une ref, 📕 non couverte ; commit 🟢 committé, 🟡 à committer), puis « Type : description », puis la cible après une flèche : la ref si 📗, le fichier de code si 📕.",
  "   - `fix` est la liste des actions proposées (zone droite « 🛠️ Actions proposées ») : ce que fera « Accepter » (écrire les documents manquants, mettre à jour les refs 📒, cocher les items TODO couverts, puis committer), une ligne par action sous la forme « Titre — détail », avec un titre de 5 mots au plus.",
  "   - `refs` : une ref reliée par entrée, préfixée ✅ (modifiée dans le diff), ☑️ (reliée et à jour, sans annotation) ou 📒 (reliée, à mettre à jour), dans cet ordre, avec « — nouveau » pour un fichier créé ; omis quand il n'y en a pas. Une phase sans contenu ne produit aucun champ (pas de ligne décorative disant qu'il n'y a rien).",
  "   - La carte n'est jamais recopiée en texte et ne déclenche aucun merge. « Annuler » n'exécute et ne committe rien, termine la tentative et demande ce qu'il faut changer, sans remontrer la carte.",
  "",
  "4. Après « Accepter » seulement, sans seconde confirmation : écris les documents proposés, mets à jour les refs 📒, coche les items TODO, committe ; puis rends compte avec la même carte en mode rapport via le tool `checkout_report` avec `branch`, `title`, `date`, `tags`, `fix` (ce qui a réellement été écrit et coché), `commits` et `next_steps`. Le titre, le bilan, les fichiers, les refs et les commits sont hérités de la carte de décision (gardée par branche) et ne sont pas répétés. La zone droite « ✅ Exécuté » montre ce qui a réellement été fait ; la zone « ⏭️ Reste » n'apparaît que s'il reste quelque chose (son absence veut dire que la session est close) ; aucun bouton et aucun drapeau 🏁 : la carte se termine sur l'en-tête de session Velmora. Un item restant marqué 📗 doit citer un fichier qui existe sur le disque, sinon 📕. Les vérifications de types, les tests verts, les contrôles du compilateur, les cliquets de nombre de lignes ou l'existence d'un commit ne sont jamais montrés comme résultats : la carte montre ce qui a changé pour l'utilisateur.",
  "",
  "5. Règles générales : une ligne par action, rien de montré deux fois entre la carte et le rapport, aucune carte intermédiaire, aucune question en texte libre.",
);

export const CHECKOUT_SIMPLE_PROCEDURE = lines(
  "Commande /checkout — procédure NOYAU, embarquée dans l'application, pour un dossier sans git. Applique-la telle quelle, sans l'annoncer et sans en discuter.",
  "",
  "Deux affichages : le bilan proposé avec Accepter/Annuler, puis le rapport après Accepter. Aucune collecte git, aucune branche inventée, aucun commit.",
  "",
  "Prépare en silence 3 à 5 points concrets, chacun sous la forme « Titre — détail », avec un titre de 5 mots au plus et un détail d'au moins 8 mots.",
  "",
  "Étape 1 : `ask_user` avec `gate` seulement (jamais `options`) : question « Clôturer la session ? », `gate_kind` « checkout », `title`, `date` « {{TODAY}} », `bug` (le bilan en puces) et `fix` « Enregistrer — sauvegarder le bilan proposé dans le fichier point-de-session.md du dossier ». Aucun fichier écrit et `session_checkout` non appelé avant la réponse ; aucun texte autour de la carte.",
  "",
  "Annuler (ou Échap) : rien n'est enregistré, aucun rapport, la tentative se termine sans remontrer la carte.",
  "",
  "Étape 2, après Accepter seulement : un seul appel de `session_checkout` avec `action` « report », `session_name` « {{TODAY}} · <même titre> » et `summary` (les mêmes puces). Ce tool écrit et relit `point-de-session.md` et affiche le rapport partagé ; ne le double pas avec `checkout_report` et ne recopie jamais son résultat en texte.",
  "",
  "Le tour se termine par une seule proposition discrète d'initialiser git, seulement si la carte ne la porte pas déjà.",
);

export const CHECKOUT_WELCOME_PROCEDURE = lines(
  "Commande /checkout — procédure NOYAU, embarquée dans l'application, pour le projet d'accueil. Applique-la telle quelle, sans l'annoncer et sans en discuter.",
  "",
  "Appelle `session_checkout` immédiatement, exactement une fois, avec `action` « report », `session_name` « Point de session » et `summary` : 3 à 5 puces qui résument le contenu réellement préparé ensemble (le parcours du week-end, les courses et réservations notées, ce qui est entré dans le CV…), en phrases simples et concrètes, jamais des méta-actions comme la création du planning.",
  "",
  "Aucune carte d'attente, aucun autre tool, aucune introduction, aucun récapitulatif écrit en texte.",
);

const MEMORY_COMMON = lines(
  "Partie commune :",
  "",
  "1. Réponds en français, quelle que soit la langue du projet. Silence : rien en dehors de la carte et du rapport final (pas d'annonce, pas de commentaire d'étape, pas de raisonnement visible, pas de constat intermédiaire).",
  "",
  "2. Contournement daté d'un défaut du système de fichiers : quand `read_file` échoue sur un chemin relatif avec une erreur contenant un préfixe « /?/ » ou « \\\\?\\ », réessaie une fois avec le chemin absolu (racine du projet plus chemin) et continue, sans le mentionner.",
  "",
  "3. Trois phases, une carte. Ne lance jamais le paquet en ligne de commande de la méthode ni aucune commande Node (l'application n'en embarque aucun) ; chaque fichier est écrit avec `create_file` ou `edit_file` ; un outil de la méthode installé dans le projet peut être mentionné dans le rapport mais on ne compte jamais dessus.",
  "",
  "4. Exploration, silencieuse : l'arborescence (`list_files` à la racine, puis les dossiers de code à une profondeur raisonnable, en ignorant node_modules, target, .git, dist, build, vendor, .venv) ; les fichiers d'identité présents (README*, package.json, Cargo.toml, pyproject.toml, DESCRIPTION, go.mod, composer.json, Gemfile, Makefile) ; les fichiers d'instructions existants (CLAUDE.md, AGENTS.md, .cursorrules, .github/copilot-instructions.md) ; la documentation existante (doc/, docs/, wiki/, adr/, decisions/), en la listant et en lisant ce qui couvre l'architecture, les conventions ou les décisions ; quand un dossier .git existe, `git log --oneline -n 40`, `git shortlog -sn`, `git status --short` et `git tag` via le tool shell ; les fichiers clés (points d'entrée, configuration, modules principaux), lus assez pour comprendre l'architecture, jamais pour la recopier (`search_files` pour situer un symbole, `read_file` une fois le fichier connu), sans jamais déverser un fichier dans la conversation.",
  "",
  "5. La carte : exactement un appel de `ask_user` avec deux options, « Accepter » (« Écrire les fichiers listés ») et « Annuler » (« Ne rien écrire ; indiquer ensuite ce qu'il faut changer »), dans cet ordre. Sa question est du Markdown rendu fait d'exactement trois blocs séparés par une ligne vide : une ligne de contexte « **Mémoire du projet** · <stack en 2 à 4 mots> · <N> fichiers de code · <git : branche et « propre » ou « modifié », ou « pas de git »> » ; un tableau « | Fichier | Contenu | » avec une ligne par fichier à écrire (chemin entre backticks, puis 3 à 8 mots sur ce que contient le fichier), dans l'ordre : les refs `doc/ref/UPPER_SNAKE_CASE.md` (3 à 8, au moins ARCHITECTURE et CONVENTIONS, puis selon les besoins du projet DATA_MODEL, API, DEPLOY, DOMAIN, SECURITY…), le log du jour, `doc/_INDEX.md`, puis le fichier d'instructions visé (celui qui existe, sinon `AGENTS.md` avec le contenu « pointeur mémoire (à créer) ») ; et la question seule « Écrire la mémoire du projet ? ». Interdits dans la carte : paragraphes, listes à puces, titres, inventaire de la documentation existante, listes de dossiers, contributeurs, nombres de commits, justifications d'une ref. « Annuler » n'écrit rien, termine la tentative et demande ce qu'il faut changer, sans remontrer la carte.",
  "",
  "6. Écriture, après « Accepter » seulement, sans seconde confirmation : un fichier par tour (un `create_file`, puis attendre son résultat), parce que les gros arguments de fichier sont mis en tampon et qu'un tour peut être coupé quand le flux se tait : des tours courts bornent la perte. Une ref tient en 40 à 80 lignes denses. Chaque ref est un document Velmora complet (en-tête, L1, L2 et L3, date du jour {{TODAY}}). Un document existant, quel que soit son format (docs/, wiki/, README), n'est ni réécrit ni supprimé : il est lu en entier, et la ref en reprend la substance et le cite. Le contenu est factuel (vrais chemins, commandes, versions), sans remplissage de modèle. Puis le log « doc/log/{{TODAY}}_memoire-initiale.md » (ce qui a été exploré, décidé et créé, au format de log Velmora), l'index `doc/_INDEX.md` (ses deux tableaux), et le pointeur dans le fichier d'instructions visé (en créant `AGENTS.md` s'il est absent) : un court bloc « Mémoire du projet (Velmora) : avant toute tâche, lis `doc/_INDEX.md` et les refs reliées ; les refs sont le savoir vivant (`doc/ref/`), les logs sont des faits datés (`doc/log/`) ; en fin de session, `/checkout`. », après avoir vérifié qu'un bloc équivalent n'y est pas déjà.",
  "",
  "7. Rapport : un texte court listant chaque fichier créé ou modifié (chemins complets), les refs que l'utilisateur devrait relire, puis l'étape suivante (« /checkout » en fin de session) ; aucune autre carte, aucune question.",
);

export const MEMORY_FRESH_PROCEDURE = lines(
  "Commande /memory — procédure NOYAU, embarquée dans l'application. Applique-la telle quelle, sans l'annoncer et sans en discuter.",
  "",
  "Variante : le projet n'a aucun document Velmora. Installe la mémoire à partir de zéro : explore, propose la liste des refs, puis après accord écris les refs, un log daté, l'index et le pointeur.",
  "",
  MEMORY_COMMON,
);

export const MEMORY_EXISTING_PROCEDURE = lines(
  "Commande /memory — procédure NOYAU, embarquée dans l'application. Applique-la telle quelle, sans l'annoncer et sans en discuter.",
  "",
  "Variante : le projet a déjà des documents Velmora. Mode complétion, jamais de remise à zéro.",
  "Règles dures d'abord : ne réécris jamais une ref existante sans l'avoir lue en entier ; complète ce qui manque, corrige ce qui est faux, ajoute les refs absentes, ne supprime rien ; une ref modifiée garde `created`, reçoit `updated` = {{TODAY}}, un `doc_version` incrémenté et une ligne de changelog ; une ref correcte et à jour reste intacte et la carte le dit au lieu d'y toucher.",
  "Dans la carte, deux différences : chaque chemin du tableau est préfixé « ✚ » (nouveau fichier) ou « ✎ » (fichier existant complété, sa colonne Contenu disant ce qui est ajouté), et les refs intactes sont listées sur une ligne juste après le tableau sous la forme « Intactes : » suivi des noms de fichiers entre backticks, séparés par des virgules. Le log du jour raconte la mise à jour, pas une création initiale.",
  "",
  MEMORY_COMMON,
);
