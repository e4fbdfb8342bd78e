// The fixed texts of the context build.

export const welcomeMissionNote =
  "<sys>Découverte guidée : cette étape n'est validée pour la personne QUE si tu appelles l'outil welcome_mission_done. Ordre impératif : (1) fais le travail demandé (écris/modifie les fichiers si l'étape le demande) ; (2) appelle welcome_mission_done une seule fois, sans argument ; (3) SEULEMENT APRÈS, écris ta courte phrase de conclusion à la personne. Ne termine JAMAIS ton tour sur du texte sans avoir appelé welcome_mission_done — sinon la personne reste bloquée sur l'étape. Ne l'annonce pas, appelle-le simplement.</sys>";

export const HANDOVER_PROCEDURE =
  "<sys>Commande /handover hdv_2.1.0 : (1) appelle session_state_read ; (2) RÉCONCILIE tes todo via session_state_update — relis-les une par une et COCHE celles qui sont faites : la nouvelle conversation reportera telle quelle CHAQUE todo restée ouverte dans son plan « À réaliser », donc une todo périmée produit un plan faux qu’il te faudra corriger ensuite ; (3) complète les autres champs manquants/obsolètes (sujet, bug, fix, nom, phase, references, commits, notes) ; (4) puis appelle le tool conversation_handover sans argument. Ne lance PAS session_checkout, ne finalise pas, ne merge pas.</sys>";

export const NO_PROJECT_TEXT =
  "Aucun projet n’est ouvert dans Zentrova. Les tools dépendant d’un projet (read_file, edit_file, create_file, list_files, search_files, peek, run_bash, dbexplore, session_checkout, tasklist_*) ne sont pas disponibles car ils exigent un projectPath/cwd de sécurité. Tu peux utiliser les tools indépendants du projet qui sont exposés (ex : ask_user, search_conversations/read_conversation, session_state_*, schedule_wakeup) ou expliquer clairement à l’utilisateur qu’il doit ouvrir un projet via l’UI ou /open-project pour activer les tools fichier/bash.";

export const MEMORY_UNREADABLE_ERROR = "/memory arrêté : mémoire du projet illisible, rien n’a été écrit.";

export const SHARED_LAUNCH_EXPIRED = "Contexte VS expiré : relancer toutes les variantes avec un nouveau lancement commun.";
export const SHARED_LAUNCH_BUSY = "Cache VS occupé : terminer les lancements actifs ou ouvrir une nouvelle session.";

export const PREVIOUS_STOP_SENTENCES: Readonly<Record<string, string>> = {
  user_interrupted: "Le tour assistant précédent a été interrompu explicitement par l’utilisateur (Stop/Échap/cancel).",
  internal_abort: "Le tour assistant précédent a été interrompu par un abort interne non attribué à l’utilisateur.",
  eof_without_done: "Le stream précédent s’est fermé sans signal de fin ([DONE]/message_stop) : réponse possiblement tronquée.",
  connect_timeout: "Le tour assistant précédent a échoué sur timeout de connexion SSE avant le premier chunk.",
  idle_timeout: "Le tour assistant précédent a échoué sur silence SSE après le premier chunk.",
  network_error: "Le tour assistant précédent a échoué sur erreur réseau.",
  stream_error: "Le tour assistant précédent a échoué pendant le streaming.",
  http_error: "Le tour assistant précédent a échoué sur erreur HTTP backend.",
  no_body: "Le tour assistant précédent a échoué car la réponse SSE n’avait pas de body.",
};
export const UNKNOWN_STOP_SENTENCE = "Le tour assistant précédent s’est terminé avec une cause inconnue.";

export const CHECKOUT_CODEX_WARNING =
  "⚠️ Le checkout ne s'est pas déclenché : les outils ne sont pas disponibles via Codex. Tape `/ke-cdx off` puis relance `/checkout`.";
export const CHECKOUT_NOT_TRIGGERED =
  "⚠️ Le checkout ne s'est pas déclenché (le modèle n'a pas appelé l'outil). Relance `/checkout` — si ça se reproduit, essaie un autre modèle.";
export const MEMORY_CODEX_WARNING =
  "⚠️ /memory ne s'est pas déclenché : les outils ne sont pas disponibles via Codex. Tape `/ke-cdx off` puis relance `/memory`.";
export const HANDOVER_CODEX_WARNING =
  "⚠️ La passation ne s'est pas déclenchée : les outils ne sont pas disponibles via Codex. Tape `/ke-cdx off` puis relance `/ke-handover`.";
export const HANDOVER_NOT_TRIGGERED =
  "⚠️ La passation ne s'est pas déclenchée (le modèle n'a pas appelé `conversation_handover`). Relance `/ke-handover` — si ça se reproduit, essaie un autre modèle.";
