// The catalogue of performance toggles, in signature bit order. Every toggle is on by default;
// off brings back the behaviour without the optimisation.

export type PerfApply = "chaud" | "reload" | "boot";

export interface PerfToggle {
  key: string;
  glyph: string;
  label: string;
  off: string;
  apply: PerfApply;
  /** The registry entry is generated from this catalogue entry. */
  declaredHere: boolean;
  info?: string;
  infoLive?: () => string;
}

type Row = [key: string, glyph: string, label: string, apply: PerfApply, off: string];

const ROWS: Row[] = [
  ["stream_render_throttle", "≋", "Rendu de stream cadencé", "chaud", "Markdown re-parsé à chaque flush du stream"],
  ["perf_resize_scoped", "↔", "Resize borné au chat", "chaud", "le redimensionnement écrit la largeur du chat sur la racine du document"],
  ["perf_turn_virtualization", "▤", "Tours hors écran non rendus", "chaud", "chaque tour reste rendu"],
  ["perf_markdown_memo", "M", "Markdown parsé une seule fois", "chaud", "Markdown re-parsé à chaque rendu"],
  ["perf_conv_lazy_bodies", "☰", "Convs chargées à la demande", "reload", "chaque corps de conversation chargé au démarrage"],
  ["perf_conv_meta_cache", "≡", "Métadonnées de convs pré-calculées", "reload", "chaque fichier de conversation relu au démarrage"],
  ["perf_conv_save_delta", "Δ", "Sauvegarde du delta seul", "chaud", "la conversation entière sauvegardée à chaque fois"],
  ["perf_stall_probe_sampled", "∿", "Sonde de jank échantillonnée", "chaud", "une boucle de sonde permanente à 60 images par seconde"],
  ["perf_tab_dom_sleep", "◐", "Onglets inactifs démontés", "chaud", "chaque onglet reste monté"],
  ["perf_skills_fs_watcher", "◎", "Skills surveillés sans poll", "chaud", "dossiers de skills interrogés toutes les 5 s"],
  ["perf_fts_coalesce_60s", "⧗", "Réindex FTS coalescé 60 s", "chaud", "réindexation plein texte non coalescée"],
  ["perf_timing_persist_batch", "⏱", "Spans timing persistés par lots", "chaud", "un appel de persistance par span de timing"],
  ["perf_kefix_rust_admission", "⚙", "Cargo seulement si nécessaire", "chaud", "le parcours de réparation lance toujours les tests de build puis la vérification"],
  ["perf_docs_catalog_sharing", "❐", "Catalogue partagé et surveillé", "chaud", "une lecture complète du catalogue de documentation par requête"],
  ["perf_boot_rust_admission", "⏻", "Réutiliser le démarrage certifié", "boot", "lanceur et assistant préparés à chaque démarrage"],
  ["perf_network_audit_exclude_ipc", "⇄", "Audit limité au réseau", "chaud", "l'audit réseau enregistre aussi le transport interne page – back end"],
  ["perf_sandbox_network_classifier", "⛨", "Refus réseau mieux classés", "chaud", "stderr seul et signatures historiques"],
  ["perf_fts_search_repair_worker", "⌕", "Recherche FTS sans rebuild", "chaud", "la recherche de conversations reconstruit l'index de façon synchrone"],
  ["perf_conv_search_fts_only", "⌖", "Recherche conv via FTS", "chaud", "la recherche parcourt chaque conversation dans la page quand l'index est indisponible"],
  ["perf_skills_watcher_lifecycle", "♻", "Watchers skills sans orphelin", "chaud", "chaque réinstallation laisse des surveillances de fichiers orphelines"],
  ["perf_thinking_control", "✦", "Réflexion réglable par conversation", "chaud", "effort de réflexion envoyé seulement aux modèles routés par Codex"],
  ["perf_dev_update_marker", "⇣", "Polling updater ultraléger", "chaud", "charge latest.json à chaque vérification"],
  ["perf_pg_python_reexec", "⛁", "Ponts timing sans échec en boucle", "chaud", "l'envoi de timing réessaie chaque seconde avec un interpréteur qui n'atteint pas la base"],
  ["perf_watchers_close_on_unload", "⊘", "Surveillances fermées au rechargement", "chaud", "un rechargement laisse ses surveillances de fichiers actives"],
  ["perf_vitest_suite_guard", "✓", "Tests : suite affectée seule", "chaud", "la suite complète de tests unitaires lancée à chaque demande"],
  ["perf_claude_hooks", "⚓", "Hooks Claude Code exécutés", "chaud", "aucun hook Claude Code ne s'exécute"],
  ["perf_dictation_halo_motion", "◌", "Halo d'écoute vivant", "chaud", "halo d'écoute immobile, sans boucle d'animation"],
  ["perf_dictation_primary_first", "①", "Fusion : primaire seul d’abord", "chaud", "chaque modèle de fusion démarre en même temps"],
  ["perf_dictation_cached_single_route", "⑴", "Modèle caché : une seule route", "chaud", "un modèle de fusion caché passe aussi par une route normale à froid"],
  ["perf_dictation_web_fetch", "⇌", "Dictée : connexion réutilisée", "chaud", "une nouvelle connexion pour chaque appel de fusion"],
  ["perf_model_image_downscale", "▣", "Images réduites pour le modèle", "chaud", "images envoyées au modèle en pleine taille (activé : réduites à 1568 px, JPEG)"],
  ["perf_context_notice_75", "¾", "Préavis de contexte à 75 %", "chaud", "l'avis de contexte plein à 80 % au lieu de 75 %"],
  ["perf_open_project_siblings_first", "⇉", "Projets voisins prioritaires", "chaud", "le parcours récursif des dossiers avant les dossiers voisins"],
  ["perf_checkout_card_stop", "■", "Checkout simple clos sur sa carte", "chaud", "un tour de modèle de plus après la carte de checkout"],
  ["perf_prewarm_release_focus", "🎙", "Micro relâché au décochage", "chaud", "le micro préchauffé reste ouvert après le décochage de son réglage"],
  ["perf_ui_issue_dictation_stop", "✎", "Dictée arrêtée au rapport", "chaud", "la dictée d'un commentaire de rapport continue après l'envoi"],
  ["perf_request_gzip", "⇲", "Requêtes chat compressées", "chaud", "corps des requêtes chat envoyés sans compression"],
  ["perf_dictation_ws_batch", "⇶", "Dictée : audio envoyé une fois", "chaud", "chaque route par lot renvoie tout l'extrait"],
  ["perf_dictation_opus", "♪", "Dictée : audio compressé", "chaud", "audio de dictée envoyé en PCM base64"],
  ["perf_dictation_prewarm", "☼", "Dictée : connexions préchauffées", "chaud", "chaque appel ouvre sa connexion au relâchement"],
  ["perf_chat_web_fetch", "⇋", "Chat : connexion réutilisée", "chaud", "une nouvelle connexion pour chaque requête chat"],
  ["perf_boot_offer_gate", "⏳", "Grâce au démarrage", "boot", "l'offre de secours s'affiche dès le seuil de gel natif (activé : après la fin du démarrage, 20 s au plus)"],
  ["perf_scope_network_background", "◔", "Statistiques sans pause", "chaud", "la lecture réseau des statistiques tourne sur la boucle principale"],
  ["perf_chat_history_delta", "∂", "Chat : historique envoyé par delta", "chaud", "l'historique entier envoyé à chaque tour"],
  ["perf_stop_judge_observation", "⚖", "Juge d'arrêt observateur (Haiku)", "chaud", "aucun appel au juge qui observe les arrêts"],
  ["perf_handover_closure", "⤳", "Clôture après passation", "chaud", "forçage des tools conservé après une passation réussie"],
  ["perf_dictation_quota_refresh", "€", "Solde relu après dictée", "chaud", "solde de dictée lu seulement au chargement des modèles"],
  ["perf_shared_network_recovery", "↻", "Reprise réseau partagée", "chaud", "chaque conversation réessaie son chat seule (activé : une sonde partagée attend le serveur jusqu'à 30 s)"],
  ["perf_model_skills_catalog", "❖", "Catalogue skills pour le modèle", "chaud", "les skills n'atteignent le modèle que par les commandes slash"],
  ["perf_shell_resource_guard", "⛉", "Shell : consommation bornée", "chaud", "recherches récursives larges permises et commandes d'arrière-plan sans plafond"],
];

const DECLARED_BY_REGISTRY = new Set(["stream_render_throttle", "perf_resize_scoped"]);

export const PERF_TOGGLES: readonly PerfToggle[] = Object.freeze(
  ROWS.map(([key, glyph, label, apply, off]) => ({
    key,
    glyph,
    label,
    off,
    apply,
    declaredHere: !DECLARED_BY_REGISTRY.has(key),
  })),
);

export const PERF_TOGGLE_KEYS: ReadonlySet<string> = new Set(PERF_TOGGLES.map((t) => t.key));

/** The registry label of a toggle: when its change takes effect is part of the label. */
export function perfRegistryLabel(toggle: PerfToggle): string {
  if (toggle.apply === "boot") return toggle.label + " (prochain démarrage)";
  if (toggle.apply === "reload") return toggle.label + " (reload)";
  return toggle.label;
}
