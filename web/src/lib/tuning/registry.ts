// Every tunable measurement, colour, threshold and switch of the page: one registry entry per
// root custom property, with its default, range and label.
import { cssVarFor } from "./cssVar.ts";
import { PERF_TOGGLES, perfRegistryLabel } from "./perfCatalogue.ts";
import type { TuningEntry, TuningUnit, TuningValue } from "./types.ts";

type Draft = Omit<TuningEntry, "cssVar" | "group"> & { cssVar?: string; group?: string };

const num = (key: string, def: number, min: number, max: number, step: number, label: string, unit: TuningUnit = "", extra: Partial<Draft> = {}): Draft =>
  ({ key, unit, default: def, min, max, step, label, ...extra });
const px = (key: string, def: number, min: number, max: number, label: string, step = 1, extra: Partial<Draft> = {}) =>
  num(key, def, min, max, step, label, "px", extra);
const pct = (key: string, def: number, label: string, min = 0, max = 100, extra: Partial<Draft> = {}) =>
  num(key, def, min, max, 1, label, "%", extra);
const ms = (key: string, def: number, min: number, max: number, label: string, step = 10) => num(key, def, min, max, step, label, "ms");
const frac = (key: string, def: number, label: string, min = 0, max = 1, step = 0.05) => num(key, def, min, max, step, label);
const sw = (key: string, def: 0 | 1, label: string, extra: Partial<Draft> = {}) => num(key, def, 0, 1, 1, label, "", extra);
const opt = (key: string, def: string, options: readonly string[], label: string, extra: Partial<Draft> = {}): Draft =>
  ({ key, unit: "", default: def, options, label, ...extra });
const col = (key: string, def: string, label: string, extra: Partial<Draft> = {}): Draft => ({ key, unit: "color", default: def, label, ...extra });
const txt = (key: string, def: string, label: string, extra: Partial<Draft> = {}): Draft => ({ key, unit: "text", default: def, label, ...extra });

function group(name: string, drafts: Draft[], subgroup?: string): TuningEntry[] {
  return drafts.map((d) => ({
    ...d,
    cssVar: d.cssVar ?? cssVarFor(d.key),
    group: name,
    ...(subgroup && !d.subgroup ? { subgroup } : {}),
  }));
}

const zone = (name: string, label: string, color: string): Draft[] => [
  col(`dictation_zone_${name}_color`, color, `Zone ${label} · couleur`),
  pct(`dictation_zone_${name}_alpha`, 10, `Zone ${label} · opacité du fond`),
  pct(`dictation_zone_${name}_border_alpha`, 30, `Zone ${label} · opacité du bord`),
  px(`dictation_zone_${name}_pad`, 4, 0, 16, `Zone ${label} · marge interne`),
  px(`dictation_zone_${name}_radius`, 6, 0, 16, `Zone ${label} · arrondi`),
];

const voice = group("voice", [
  frac("dictation_sources_opacity", 0.2, "Sources · opacité"),
  frac("dictation_sources_hover_opacity", 0.6, "Sources · opacité au survol"),
  ...zone("stt", "STT", "#3b82f6"),
  ...zone("llm", "LLM", "#a855f7"),
  ...zone("final", "finale", "#3b755f"),
  col("dictation_zone_winner_color", "#e8a33d", "Zone gagnante · couleur"),
  pct("dictation_zone_winner_alpha", 18, "Zone gagnante · opacité"),
  px("dictation_zone_gap", 6, 0, 24, "Écart entre zones"),
  opt("dictation_halo_mode", "volume", ["volume", "respiration", "fixe"], "Halo d'écoute · mouvement"),
  px("dictation_halo_base_px", 6, 0, 30, "Halo · taille de base"),
  px("dictation_halo_volume_px", 14, 0, 40, "Halo · amplitude au volume"),
  px("dictation_halo_breath_px", 6, 0, 30, "Halo · amplitude de respiration"),
  ms("dictation_halo_breath_ms", 2400, 400, 8000, "Halo · période de respiration", 100),
  px("dictation_halo_hover_px", 4, 0, 20, "Halo · au survol"),
  frac("dictation_halo_alpha", 0.55, "Halo · opacité"),
  px("dictation_halo_busy_px", 8, 0, 30, "Halo · en préparation"),
  px("dictation_halo_edge_px", 1, 0, 6, "Halo · bord", 0.5),
  pct("dictation_tl_grid_minor_alpha", 8, "Timeline · grille fine"),
  pct("dictation_tl_grid_major_alpha", 18, "Timeline · grille principale"),
  col("dictation_tl_ours_color", "#3b755f", "Timeline · notre temps"),
  col("dictation_tl_net_color", "#6b7ea8", "Timeline · réseau"),
  col("dictation_tl_unmeasured_color", "#9aa0a6", "Timeline · non mesuré"),
  col("dictation_tl_provider_color", "#a855f7", "Timeline · fournisseur"),
  col("dictation_tl_backend_color", "#e8a33d", "Timeline · back end"),
  px("dictation_tl_bar_h", 8, 2, 24, "Timeline · hauteur des barres"),
  px("dictation_tl_dash", 3, 0, 12, "Timeline · tirets"),
  px("dictation_tl_gap", 4, 0, 16, "Timeline · écart"),
  pct("dictation_popup_tint", 100, "Popup · teinte"),
  pct("dictation_field_alpha", 60, "Popup · opacité du champ"),
  px("dictation_glass_blur", 24, 0, 60, "Popup · flou du verre"),
  opt("dictation_glass_material", "fullScreenUI", [
    "hudWindow", "popover", "menu", "sidebar", "headerView", "sheet", "windowBackground", "fullScreenUI",
    "tooltip", "contentBackground", "underWindowBackground", "underPageBackground", "titlebar", "selection",
  ], "Popup · matériau du verre"),
  px("dictation_text_pad", 12, 0, 40, "Popup · marge du texte"),
  px("dictation_popup_radius", 14, 0, 40, "Popup · arrondi"),
  frac("dictation_pending_text_opacity", 0.6, "Texte en attente · opacité"),
  ms("dictation_rt_delay_ms", 600, 0, 5000, "Temps réel · délai"),
  num("dictation_rt_alt_voies", 1, 0, 4, 1, "Temps réel · voies alternatives"),
  ms("dictation_rt_quiet_ms", 900, 0, 5000, "Temps réel · silence de fin"),
  pct("dictation_tl_ecartee_alpha", 35, "Timeline · voies écartées"),
  px("dictation_tl_value_size", 10, 8, 16, "Timeline · taille des valeurs"),
  num("mic_wave_bars", 5, 3, 24, 1, "Onde micro · barres"),
  ms("mic_wave_window_ms", 900, 100, 4000, "Onde micro · fenêtre"),
  px("mic_wave_bar_w", 2, 1, 8, "Onde micro · largeur des barres", 0.5),
  px("mic_wave_gap", 2, 0, 8, "Onde micro · écart", 0.5),
  num("mic_wave_gate_amp", 0.004, 0, 0.05, 0.001, "Onde micro · seuil de bruit"),
  num("mic_wave_ceiling_dbfs", -30, -60, 0, 1, "Onde micro · plafond", "dBFS"),
  num("mic_wave_db_range", 18, 6, 60, 1, "Onde micro · plage dynamique", "dB"),
  num("mic_wave_gamma", 1.15, 0.4, 2, 0.05, "Onde micro · courbe"),
]);

const performance = group("Performance", [
  sw("perf_logo_glow_lite", 1, "Traînée du logo allégée"),
  sw("perf_turn_contain", 0, "Confinement des tours (layout, paint)"),
  sw("perf_stream_reactivity", 1, "Réactivité du stream ciblée"),
  sw("perf_stt_helper_unload", 1, "Assistant STT local déchargé au repos"),
  sw("perf_idle_budget", 1, "Budget d'animation hors focus"),
  sw("perf_fts_delta_reindex", 1, "Réindex FTS par delta"),
  sw("stream_render_throttle", 1, "Rendu de stream cadencé"),
  sw("perf_resize_scoped", 1, "Resize borné au chat"),
  ...PERF_TOGGLES.filter((t) => t.declaredHere).map(
    (t): Draft => ({
      key: t.key,
      unit: "",
      default: 1,
      min: 0,
      max: 1,
      step: 1,
      label: perfRegistryLabel(t),
      ...(t.info ? { info: t.info } : {}),
      ...(t.infoLive ? { infoLive: t.infoLive } : {}),
    }),
  ),
]);

const role = (name: string, label: string, tint: string, fg: string): Draft[] => [
  col(`vs_role_${name}`, tint, `Rôle ${label} · teinte`, { persistColor: true }),
  col(`vs_role_${name}_fg`, fg, `Rôle ${label} · texte`, { persistColor: true }),
  pct(`vs_role_${name}_fill`, 12, `Rôle ${label} · remplissage`),
];

const tabs = group("tabs", [
  sw("tabs_side", 0, "Onglets sur le côté"),
  sw("tabs_two_rows", 0, "Onglets sur deux rangées"),
  px("vs_panel_width", 0, 0, 720, "Largeur des panneaux côte à côte (0 = auto)", 10),
  sw("vs_scroll_link", 1, "Défilement lié"),
  sw("vs_align_steps", 1, "Étapes alignées"),
  frac("vs_diff_ghost_opacity", 0.35, "Diff · opacité fantôme"),
  pct("vs_diff_split_bg", 6, "Diff · fond des séparations"),
  sw("vs_diff_band_word_ghost", 1, "Diff · mots fantômes dans les bandes"),
  frac("vs_diff_trunk_ratio", 0.5, "Diff · part du tronc commun"),
  ...role("user", "utilisateur", "#3b755f", "#1f3d32"),
  ...role("assistant", "assistant", "#4f6fa8", "#243653"),
  ...role("tool_use", "appel d'outil", "#a8742f", "#4f3614"),
  ...role("tool_result", "résultat d'outil", "#7a5aa8", "#3a2a52"),
  col("tab_status_idle", "#9aa0a6", "Statut · au repos"),
  col("tab_status_streaming", "#3b755f", "Statut · en cours"),
  col("tab_status_action", "#e8a33d", "Statut · action requise"),
  col("tab_status_waiting", "#6b7ea8", "Statut · en attente"),
  col("tab_status_error", "#c0392b", "Statut · erreur"),
  col("tab_status_done", "#5b9e7f", "Statut · terminé"),
  px("tab_status_bar_w", 3, 0, 8, "Bande de statut · largeur"),
  px("tab_status_bar_w_hover", 4, 0, 10, "Bande de statut · au survol"),
  px("tab_status_bar_w_active", 4, 0, 10, "Bande de statut · onglet actif"),
  col("tab_active_bg", "#ffffff", "Onglet actif · fond"),
  col("tab_hover_bg", "#eef1f6", "Onglet survolé · fond"),
  col("tab_active_text", "#1b1f27", "Onglet actif · texte"),
  frac("tab_inactive_text_opacity", 0.7, "Onglets inactifs · opacité du texte"),
  px("tab_card_pad_v", 6, 0, 20, "Onglet · marge verticale"),
  px("tab_past_top_gap", 6, 0, 30, "Pages passées · écart en haut"),
  px("tab_past_right_base", 8, 0, 40, "Pages passées · décalage de base"),
  px("tab_past_right_step", 4, 0, 20, "Pages passées · pas du décalage"),
  px("tab_past_radius", 8, 0, 24, "Pages passées · arrondi"),
  frac("tab_past_text_opacity", 0.55, "Pages passées · opacité du texte"),
  pct("tab_past_dark_mix", 20, "Pages passées · assombrissement"),
  col("tab_past_shadow_color", "#000000", "Pages passées · couleur de l'ombre"),
  px("tab_past_shadow_length", 12, 0, 60, "Pages passées · longueur de l'ombre"),
  px("tab_past_shadow_size", 6, 0, 40, "Pages passées · taille de l'ombre"),
  pct("tab_past_shadow_fade", 60, "Pages passées · fondu de l'ombre"),
  pct("tab_past_shadow_alpha", 18, "Pages passées · opacité de l'ombre"),
]);

const input = group("input", [
  px("input_radius", 22, 0, 40, "Capsule · arrondi"),
  px("input_pad", 10, 0, 30, "Capsule · marge interne"),
  px("input_edge_overhang_px", 0, 0, 20, "Capsule · débord"),
  num("halo_intensity", 1, 0, 2, 0.05, "Halo · intensité"),
  num("halo_size", 1, 0, 2, 0.05, "Halo · taille"),
  frac("halo_ring_opacity", 0.25, "Halo · opacité de l'anneau"),
  ms("halo_fade_ms", 400, 0, 2000, "Halo · fondu"),
  ms("dictation_halo_fade_ms", 300, 0, 2000, "Halo de dictée · fondu"),
  px("input_inset_y", 1, 0, 6, "Ombre intérieure · décalage", 0.5),
  col("input_inset_color", "#000000", "Ombre intérieure · couleur"),
  pct("input_inset_alpha", 6, "Ombre intérieure · opacité"),
  px("composer_text_pad_v", 8, 0, 24, "Texte · marge verticale"),
  px("composer_text_pad_v_overflow", 10, 0, 24, "Texte · marge verticale en débordement"),
  px("composer_text_pad_h", 12, 0, 32, "Texte · marge horizontale"),
  px("composer_text_align_offset_px", 0, -10, 10, "Texte · décalage d'alignement"),
  px("btn_send_size", 32, 20, 48, "Bouton d'envoi · taille"),
  px("btn_send_radius", 16, 0, 24, "Bouton d'envoi · arrondi"),
  col("btn_send_shadow_color", "#3b755f", "Bouton d'envoi · couleur de l'ombre"),
  pct("btn_send_shadow_alpha", 25, "Bouton d'envoi · opacité de l'ombre"),
  pct("btn_send_shadow_alpha_hover", 40, "Bouton d'envoi · ombre au survol"),
  px("btn_send_lift", 1, 0, 6, "Bouton d'envoi · soulèvement", 0.5),
  frac("btn_send_shift_opacity", 0.85, "Bouton d'envoi · opacité avec Maj"),
  sw("compose_mic_workshop", 0, "Atelier de l'icône micro"),
  px("compose_mic_size_px", 20, 10, 40, "Micro · taille"),
  px("compose_mic_stroke_capsule_px", 1.45, 0.8, 2.5, "Micro · trait de la capsule", 0.05),
  num("compose_mic_capsule_len_vb", 11, 6, 13, 0.5, "Micro · longueur de la capsule"),
  px("compose_mic_stroke_arc_px", 1.2, 0.8, 2.5, "Micro · trait de l'arc", 0.05),
  px("compose_mic_stroke_foot_px", 1.35, 0.8, 2.5, "Micro · trait du pied", 0.05),
  num("compose_mic_arc_gap_vb", 3.2, 1.5, 5, 0.1, "Micro · écart de l'arc"),
  num("compose_mic_arc_ext_vb", 2, 0, 6, 0.25, "Micro · prolongement de l'arc"),
  num("compose_mic_foot_h_vb", 3.5, 0, 6, 0.25, "Micro · hauteur du pied"),
  num("compose_mic_foot_len_vb", 7, 0, 10, 0.5, "Micro · longueur du pied"),
  ms("compose_transition_mic_out_ms", 160, 0, 1000, "Transition · sortie du micro"),
  ms("compose_transition_gap_ms", 0, 0, 1000, "Transition · pause"),
  ms("compose_transition_send_in_ms", 460, 0, 1000, "Transition · entrée de l'envoi"),
  num("thinking_scale", 1, 0.5, 2, 0.05, "Jauge de réflexion · échelle"),
  px("thinking_col_gap", 2, 0, 10, "Jauge de réflexion · écart des colonnes", 0.5),
  px("thinking_icon_gap", 4, 0, 12, "Jauge de réflexion · écart de l'icône", 0.5),
  px("thinking_col_radius", 1, 0, 6, "Jauge de réflexion · arrondi des colonnes", 0.5),
  px("thinking_icon_radius", 2, 0, 8, "Jauge de réflexion · arrondi de l'icône", 0.5),
  px("thinking_col_line", 1, 0, 4, "Jauge de réflexion · trait des colonnes", 0.25),
  px("thinking_icon_line", 1.25, 0, 4, "Jauge de réflexion · trait de l'icône", 0.25),
]);

/** Build commands whose cards get a title, with the default title. */
export const BUILD_TITLE_DEFAULTS: ReadonlyArray<[command: string, title: string]> = [
  ["ke-fix-build.sh", "Validation du code"],
  ["dev-ready.sh", "Attente du démarrage"],
  ["dev.sh", "Démarrage développement"],
  ["build-local.sh", "Build local"],
  ["build-release.sh", "Build release"],
  ["build-release.py", "Build release Python"],
  ["cmake --build --target check", "Vérification C++"],
  ["cmake --build", "Compilation C++"],
  ["ctest", "Tests C++"],
  ["npm run check", "Vérification TypeScript"],
  ["npm run test", "Tests JavaScript"],
  ["keb", "Build application"],
];

export const buildTitleKey = (command: string): string => "build_title_" + command.replace(/[^a-z0-9]/g, "_");

const BUILD_SUBGROUP = "Cartes build · correspondance des titres";

const tools = group("tools", [
  opt("build_title_layout", "Titre + script", ["Titre + script", "Script seul", "Titre seul"], "Cartes build · disposition du titre", { unit: "text", subgroup: BUILD_SUBGROUP }),
  ...BUILD_TITLE_DEFAULTS.map(([command, title]) => txt(buildTitleKey(command), title, command, { subgroup: BUILD_SUBGROUP })),
  opt("tool_layout", "default", ["default", "A", "B", "C", "D", "P1", "D1", "cargo", "table"], "Disposition des attributions"),
  sw("tool_hide_tokens", 0, "Masquer les tokens"),
  sw("tool_hide_duration", 0, "Masquer les durées"),
  sw("tool_hide_names", 0, "Masquer les noms d'outils"),
  opt("tool_group_default", "grouped", ["grouped", "expanded"], "Appels d'outils par défaut"),
  num("tool_metric_tokens_em", 4.5, 2, 10, 0.5, "Colonne tokens · largeur", "em"),
  num("tool_metric_duration_em", 4, 2, 10, 0.5, "Colonne durée · largeur", "em"),
  px("tool_pad_v", 4, 0, 20, "Carte · marge verticale"),
  px("tool_pad_h", 8, 0, 24, "Carte · marge horizontale"),
  px("tool_body_pad_v", 6, 0, 20, "Corps · marge verticale"),
  px("tool_body_pad_h", 10, 0, 24, "Corps · marge horizontale"),
  px("tool_radius", 8, 0, 20, "Carte · arrondi"),
  px("tool_gap", 4, 0, 20, "Écart entre cartes"),
  px("tool_after_pad", 8, 0, 30, "Espace après les cartes"),
  px("tool_block_max_w", 710, 300, 1400, "Largeur maximale", 10),
  px("tool_border_w", 1, 0, 4, "Bord · épaisseur", 0.5),
  pct("tool_border_alpha", 12, "Bord · opacité"),
  pct("tool_bg_tint", 3, "Fond · teinte"),
  col("tool_ask_color", "#e8a33d", "Carte de question · couleur"),
  pct("tool_ask_border_alpha", 45, "Carte de question · opacité du bord"),
  pct("tool_ask_bg_tint", 8, "Carte de question · teinte du fond"),
  pct("tool_ask_header_tint", 14, "Carte de question · teinte de l'en-tête"),
  pct("ask_modal_bg_tint", 6, "Fenêtre de question · teinte du fond"),
  pct("ask_modal_border_alpha", 30, "Fenêtre de question · opacité du bord"),
  pct("ask_modal_option_tint", 10, "Fenêtre de question · teinte des options"),
]);

const accent = (kind: "tg" | "line", label: string, d: { alphaDark: number; alphaLight: number; radius: number; text: string }): Draft[] => [
  txt(`tool_${kind}_color`, "role:texte-principal", `${label} · couleur`, { hidden: true }),
  pct(`tool_${kind}_alpha_dark`, d.alphaDark, `${label} · opacité (sombre)`, 0, 100, { hidden: true }),
  pct(`tool_${kind}_alpha_light`, d.alphaLight, `${label} · opacité (clair)`, 0, 100, { hidden: true }),
  opt(`tool_${kind}_shape`, "halo", ["none", "halo"], `${label} · forme`, { hidden: true, info: "none : Aucune · halo : Halo" }),
  px(`tool_${kind}_radius`, d.radius, 0, 24, `${label} · rayon`, 1, { hidden: true }),
  px(`tool_${kind}_spread`, 1, 0, 16, `${label} · étalement`, 1, { hidden: true }),
  txt(`tool_${kind}_text`, d.text, `${label} · texte`, { hidden: true }),
];

const toolgroups = group("toolgroups", [
  opt("tool_line_disposition", "intention+appel+sortie", ["intention", "intention+appel+sortie", "appel+sortie", "intention+sortie"], "Lignes d'un appel"),
  opt("tool_io_title", "rien", ["rien", "entrée/sortie", "use/result", "chevron", "nom"], "Titre entrée/sortie"),
  sw("tool_io_separator", 0, "Séparateur entrée/sortie"),
  num("tool_tg_min", 1, 1, 3, 1, "Outils minimum par groupe"),
  txt("tool_tg_prefix", "", "Préfixe d'un groupe sans phrase"),
  sw("tool_tg_show_durations", 1, "Afficher les durées"),
  sw("tool_tg_show_volumes", 0, "Afficher les volumes"),
  sw("tool_tg_show_names", 0, "Afficher les noms"),
  num("tool_tg_per_row", 2, 1, 5, 1, "Groupes par ligne"),
  px("tool_tg_cell_px", 16, 8, 32, "Cellule · taille"),
  px("tool_tg_text_gap_px", 6, 0, 20, "Écart du texte"),
  px("tool_tg_col_gap_px", 12, 0, 40, "Écart des colonnes"),
  px("tool_tg_agg_gap_px", 8, 0, 30, "Écart des agrégats"),
  num("tool_tg_metric_tokens_em", 4.5, 2, 10, 0.5, "Colonne tokens · largeur", "em"),
  num("tool_tg_metric_duration_em", 4, 2, 10, 0.5, "Colonne durée · largeur", "em"),
  num("tool_tg_metric_gap_em", 0.5, 0, 3, 0.1, "Écart des métriques", "em"),
  num("tool_tg_metric_font_em", 0.85, 0.5, 1.5, 0.05, "Police des métriques", "em"),
  px("tool_tg_row_pitch", 22, 12, 40, "Pas des lignes"),
  px("tool_tg_count_font_px", 9, 6, 16, "Compteur · taille"),
  px("tool_tg_icon_px", 12, 6, 24, "Icône · taille"),
  px("tool_tg_count_y_px", 0, -8, 8, "Compteur · décalage vertical"),
  frac("tool_tg_count_opacity", 0.75, "Compteur · opacité"),
  col("tool_tg_count_color", "#5f6673", "Compteur · couleur"),
  ...accent("tg", "TG", { alphaDark: 21, alphaLight: 25, radius: 8, text: "role:texte-principal" }),
  ...accent("line", "Ligne", { alphaDark: 5, alphaLight: 22, radius: 9, text: "none" }),
]);
for (const e of toolgroups) if (e.hidden) e.subgroup = "Apparence";

const sidecar = group("sidecar", [
  sw("ke_fix_switch_to_desktop", 1, "Réparation : basculer vers le bureau"),
  px("ke_fix_arrow_size", 14, 8, 32, "Flèche · taille"),
  px("ke_fix_arrow_glow", 6, 0, 20, "Flèche · lueur"),
  col("ke_chrono_active", "#3b755f", "Chrono · actif"),
  col("ke_chrono_wait_user", "#e8a33d", "Chrono · attente utilisateur"),
  col("ke_chrono_wait_process", "#6b7ea8", "Chrono · attente processus"),
  col("fx_open_tint", "#3b755f", "Ligne ouverte · teinte", { persistColor: true }),
  pct("fx_open_tint_pct", 8, "Ligne ouverte · intensité de la teinte"),
  px("fx_open_shadow_blur", 12, 0, 40, "Ligne ouverte · flou de l'ombre"),
  px("fx_open_shadow_spread", 0, -10, 20, "Ligne ouverte · étalement de l'ombre"),
  px("fx_open_shadow_y", 2, -10, 20, "Ligne ouverte · décalage de l'ombre"),
  pct("fx_open_shadow_pct", 12, "Ligne ouverte · opacité de l'ombre"),
  col("fx_open_edge", "#3b755f", "Ligne ouverte · bord", { persistColor: true }),
  px("fx_open_edge_w", 1, 0, 4, "Ligne ouverte · épaisseur du bord", 0.5),
  px("fx_open_radius", 8, 0, 20, "Ligne ouverte · arrondi"),
  col("fx_label_color", "#5f6673", "Libellé · couleur", { persistColor: true }),
  px("fx_label_size", 11, 8, 16, "Libellé · taille"),
  num("fx_label_weight", 600, 300, 900, 100, "Libellé · graisse"),
  opt("fx_label_transform", "uppercase", ["none", "uppercase", "lowercase", "capitalize"], "Libellé · casse"),
  num("fx_label_tracking", 0.04, 0, 0.3, 0.01, "Libellé · interlettrage", "em"),
  col("fx_value_bg", "#eef1f6", "Valeur · fond", { persistColor: true }),
  pct("fx_value_bg_pct", 60, "Valeur · intensité du fond"),
  px("fx_value_pad_v", 2, 0, 12, "Valeur · marge verticale"),
  px("fx_value_pad_h", 6, 0, 20, "Valeur · marge horizontale"),
  px("fx_value_radius", 4, 0, 12, "Valeur · arrondi"),
  num("runtime_cols", 2, 1, 4, 1, "Panneau runtime · colonnes"),
  px("runtime_power_normal_w", 120, 60, 300, "Panneau runtime · largeur de la jauge"),
]);

const layout = group("layout", [
  px("msg_gap", 16, 0, 60, "Écart entre messages"),
  px("msg_gap_same", 6, 0, 40, "Écart entre messages du même rôle"),
  px("chat_pad", 16, 0, 60, "Marge du chat"),
  px("chat_edge_inset", 12, 0, 60, "Retrait des bords du chat"),
  px("tok_summary_side_w", 96, 0, 216, "Largeur rail tokens", 4),
  px("usr_pad_v", 8, 0, 30, "Message utilisateur · marge verticale"),
  px("usr_pad_h", 12, 0, 40, "Message utilisateur · marge horizontale"),
  px("bot_pad_v", 4, 0, 30, "Réponse · marge verticale"),
  px("response_actions_gap", 6, 0, 30, "Actions de réponse · écart"),
  px("usr_radius", 14, 0, 30, "Message utilisateur · arrondi"),
  px("chat_max_w", 710, 480, 1400, "Largeur du chat", 10),
  opt("chat_text_align", "left", ["left", "justify"], "Alignement des réponses"),
  sw("user_msg_left", 1, "Messages utilisateur à gauche"),
  px("resize_hit_w", 8, 2, 24, "Poignée de redimensionnement · largeur"),
  px("logo_composer_gap", 24, 0, 120, "Écart logo – compositeur"),
]);

const history = group("history", [
  opt("history_layout", "Tableau", ["Tableau", "Tout en ligne", "Minimal"], "Disposition de l'historique"),
  px("history_row_pad_y", 6, 0, 20, "Ligne · marge verticale"),
  px("history_row_pad_x", 10, 0, 30, "Ligne · marge horizontale"),
  px("history_title_size", 13, 10, 20, "Titre · taille"),
  px("history_meta_size", 11, 8, 16, "Métadonnées · taille"),
  frac("history_meta_opacity", 0.65, "Métadonnées · opacité"),
  px("history_meta_gap", 8, 0, 24, "Métadonnées · écart"),
  px("history_date_width", 90, 40, 200, "Date · largeur"),
  px("history_group_gap", 14, 0, 40, "Groupes · écart"),
  px("history_group_inner_gap", 2, 0, 20, "Groupes · écart interne"),
  px("history_continuation_pad_y", 2, 0, 16, "Suite · marge verticale"),
  frac("history_continuation_opacity", 0.6, "Suite · opacité"),
  px("history_continuation_size", 11, 8, 16, "Suite · taille"),
  px("history_continuation_indent", 16, 0, 48, "Suite · retrait"),
  opt("history_date_source", "Dernier message", ["Dernier message", "Dernière ouverture"], "Date affichée"),
]);

const effects = group("effects", [
  ms("btn_send_op_dur", 160, 0, 1000, "Bouton d'envoi · durée du fondu"),
  ms("btn_send_op_delay", 0, 0, 1000, "Bouton d'envoi · délai du fondu"),
  frac("btn_send_op_disabled", 0.4, "Bouton d'envoi · opacité désactivé"),
  frac("scroll_bottom_hint_opacity", 0.8, "Indice de bas de page · opacité"),
  sw("snap_user_to_top", 0, "Message utilisateur calé en haut"),
  sw("smooth_streaming", 0, "Fondu des caractères en streaming"),
  ms("char_fade_dur", 180, 0, 1000, "Fondu des caractères · durée"),
  px("char_fade_translate", 2, 0, 10, "Fondu des caractères · glissement", 0.5),
  px("char_fade_blur", 2, 0, 10, "Fondu des caractères · flou", 0.5),
  sw("progressive_markdown", 0, "Markdown progressif sans sauts"),
  ms("stream_slowdown_ms", 50, 0, 500, "Stream simulé · délai", 5),
  num("mock_length_chars", 0, 0, 5000, 50, "Stream simulé · longueur"),
  num("mock_chunk_chars", 0, 0, 5000, 1, "Stream simulé · taille des morceaux"),
  sw("debug_snap_scroll", 0, "Débogage du calage"),
  px("snap_jump_threshold", 120, 0, 600, "Calage · seuil de saut", 10),
]);

const llmColumn = (id: string, label: string, pos: number, def: string, formats: string[]): Draft[] => [
  opt(`llmtab_${id}_fmt`, def, ["masquée", ...formats], `${label} · format`),
  num(`llmtab_${id}_pos`, pos, 1, 7, 1, `${label} · position`),
];

const llmTable = group("llmTable", [
  ...llmColumn("delta", "Δ", 1, "masquée", ["+1.3s", "+1320ms"]),
  ...llmColumn("duree", "durée", 2, "1.32s", ["1.32s", "1.00›1.32s", "1320ms"]),
  ...llmColumn("debit", "débit", 3, "masquée", ["216/s", "216/s (53/s)"]),
  ...llmColumn("in", "in", 4, "masquée", ["2.9k", "2900"]),
  ...llmColumn("cache", "cache", 5, "masquée", ["2.9k", "2900"]),
  ...llmColumn("cr", "cr", 6, "masquée", ["12 %"]),
  ...llmColumn("cout", "coût", 7, ".47", [".47", "0.0047 €"]),
]);

const code = group("code", [
  col("code_bg", "#f4f6fa", "Fond"),
  col("code_fg", "#1b1f27", "Texte"),
  px("code_font_size", 12, 9, 18, "Taille"),
  frac("code_line_h", 1.45, "Interligne", 1, 2.4),
  px("code_radius", 6, 0, 16, "Arrondi"),
  col("hl_fg", "#1b1f27", "Coloration · texte"),
  col("hl_keyword", "#8b3fa8", "Coloration · mots-clés"),
  col("hl_string", "#3b755f", "Coloration · chaînes"),
  col("hl_comment", "#7a808a", "Coloration · commentaires"),
  col("hl_number", "#a8742f", "Coloration · nombres"),
  col("hl_title", "#2f5fa8", "Coloration · titres"),
  col("hl_variable", "#a83f3f", "Coloration · variables"),
  col("hl_type", "#2f7fa8", "Coloration · types"),
]);

const markdown = group("markdown", [
  col("md_heading_color", "#1b1f27", "Titres · couleur"),
  num("md_heading_size", 1.1, 0.8, 2, 0.05, "Titres · taille", "em"),
  col("md_strong_color", "#1b1f27", "Gras · couleur"),
  col("md_em_color", "#1b1f27", "Italique · couleur"),
  col("md_link_color", "#2f5fa8", "Liens · couleur"),
  col("md_code_color", "#8b3fa8", "Code en ligne · couleur"),
  col("md_bq_border", "#c9cfd9", "Citation · bord"),
  col("md_hr_color", "#dde2ea", "Séparateur · couleur"),
  col("md_li_marker", "#7a808a", "Puces · couleur"),
  col("md_th_color", "#1b1f27", "En-têtes de tableau · couleur"),
  num("md_p_margin", 0.6, 0, 2, 0.05, "Paragraphes · marge", "em"),
  num("md_br_gap", 0.3, 0, 2, 0.05, "Sauts de ligne · écart", "em"),
]);

const recentProjects = group("recentProjects", [
  px("project_menu_name_size", 13, 10, 18, "Nom · taille"),
  px("project_menu_path_size", 11, 8, 16, "Chemin · taille"),
  frac("project_menu_line_height", 1.3, "Interligne", 1, 2),
  px("project_menu_row_padding", 6, 0, 20, "Ligne · marge"),
  px("project_menu_text_gap", 2, 0, 12, "Texte · écart"),
  px("project_menu_icon_size", 16, 10, 28, "Icône · taille"),
  px("project_menu_icon_width", 20, 10, 40, "Icône · largeur"),
  px("project_menu_icon_gap", 8, 0, 20, "Icône · écart"),
  px("project_menu_edge_gap", 8, 0, 24, "Bords · écart"),
]);

const colors = group("colors", [
  col("bg", "#D5DEEB", "Fond"),
  col("text", "#1b1f27", "Texte"),
  col("text_muted", "#5f6673", "Texte secondaire"),
  col("accent", "#3b755f", "Accent"),
  col("accent_hover", "#2f5f4d", "Accent au survol"),
  col("border", "#c9cfd9", "Bords"),
  col("bg_card", "#ffffff", "Fond des cartes"),
  col("bg_input", "#ffffff", "Fond de saisie"),
  col("error_text", "#c0392b", "Texte d'erreur"),
]);

const procedures = group(
  "procedures",
  [
    num("reviewer_max_cost_cts", 200, 0, 1000, 1, "Coût max (cts)"),
    num("reviewer_max_minutes", 5, 0, 60, 1, "Durée max (min)"),
    num("reviewer_max_messages", 100, 1, 300, 1, "Messages max"),
    opt("reviewer_role_mode", "Spécialisé", ["Simple", "Spécialisé"], "Rôles", {
      info: "Simple : un profil généraliste, six aspects bloquants. Spécialisé : six profils. Simple utilise DeepSeek 4.1F 1017 (SaaS). Le nombre de modèles reste indépendant.",
    }),
    opt("reviewer_mode", "Un relecteur", ["Aucun relecteur", "Un relecteur", "Panel"], "Relecteurs", {
      info: "Un relecteur = Sol 6.1 (Codex). Panel = lui + les ajouts cochés.",
    }),
    sw("reviewer_extra_opus", 0, "+ Opus 5.5 (SaaS)"),
    sw("reviewer_extra_luna", 0, "+ Luna 6 (Codex)"),
    num("reviewer_max_rounds", 2, 1, 9, 1, "Tours max", "", {
      info: "Par fix. Au-delà, plus de revue : tu tranches sur le code non relu.",
    }),
  ],
  "Reviewers",
);

const contextBadge = group("contextBadge", [
  px("ctx_line_gap", 1, 0, 12, "Distance chiffre–trait", 0.5),
  opt("ctx_alert_mode", "all", ["all", "remaining", "remaining+number"], "Alerte : zone colorée"),
  pct("ctx_warn_threshold", 75, "Orange à partir de", 1, 99),
  pct("ctx_danger_threshold", 90, "Rouge à partir de", 1, 100),
  col("ctx_alert_warn_color", "#c36e32", "Orange alerte"),
  col("ctx_alert_danger_color", "#8f3038", "Rouge alerte sombre"),
]);

const statusCost = group("statusCost", [
  sw("status_cost_values", 1, "Coût · valeurs"),
  sw("status_cost_details", 0, "Coût · détails"),
  px("status_cost_bar_width", 48, 16, 160, "Coût · largeur de la jauge"),
  num("status_cost_max_eur", 1, 0.3, 3, 0.05, "Coût · maximum de l'axe (€)"),
  num("status_cost_warn_eur", 0.25, 0.01, 5, 0.01, "Coût · orange à partir de (€)"),
  num("status_cost_danger_eur", 1, 0.05, 10, 0.05, "Coût · rouge à partir de (€)"),
]);

export const FONT_STACKS: readonly string[] = [
  "-apple-system, BlinkMacSystemFont, 'Segoe WPC', 'Segoe UI', 'Ubuntu', 'Droid Sans', sans-serif",
  "system-ui, -apple-system, sans-serif",
  "Inter, system-ui, sans-serif",
  "Helvetica Neue, Helvetica, sans-serif",
  "Georgia, serif",
  "ui-serif, Georgia, serif",
  "IBM Plex Sans, system-ui, sans-serif",
  "JetBrains Mono, ui-monospace, monospace",
  "Courier New, monospace",
];
export const MONO_FONT_STACKS: readonly string[] = [
  "Fira Code, Cascadia Code, JetBrains Mono, Consolas, monospace",
  "JetBrains Mono, ui-monospace, monospace",
  "ui-monospace, SFMono-Regular, monospace",
  "Cascadia Code, monospace",
  "Menlo, Consolas, monospace",
  "Courier New, monospace",
];

const typo = group("typo", [
  { key: "font_family", unit: "font", default: "system-ui, -apple-system, sans-serif", options: FONT_STACKS, label: "Police principale" },
  { key: "mono_font_family", unit: "font", default: "JetBrains Mono, ui-monospace, monospace", options: MONO_FONT_STACKS, label: "Police à chasse fixe" },
  px("font_size_msg", 13, 10, 22, "Taille du texte des messages"),
  num("line_height", 1.05, 1, 2.4, 0.05, "Interligne des messages"),
]);

const slashCommand = group("slashCommand", [
  sw("slash_command_bold", 1, "Commande slash en gras"),
  col("slash_command_color", "#3b755f", "Commande slash · couleur"),
  sw("slash_command_shadow", 1, "Commande slash · ombre"),
  frac("slash_command_shadow_strength", 0.8, "Commande slash · force de l'ombre"),
]);

const statusLine = group("statusLine", [
  num("statusline_unusual_weight", 600, 400, 900, 100, "Valeurs inhabituelles · graisse"),
  opt("statusline_unusual_color", "var(--text-strong)", ["var(--text-strong)", "var(--text)", "var(--accent)", "var(--warning-text)"], "Valeurs inhabituelles · couleur"),
  frac("statusline_usual_opacity", 0.7, "Valeurs habituelles · opacité"),
]);

const codex = group("codex", [
  px("codex_usage_bar_w", 60, 20, 200, "Jauge Codex · largeur"),
  px("codex_usage_bar_h", 4, 2, 12, "Jauge Codex · hauteur"),
  px("codex_usage_pct_size", 10, 8, 16, "Jauge Codex · taille du pourcentage"),
]);

export const TUNING_REGISTRY: readonly TuningEntry[] = Object.freeze([
  ...voice, ...performance, ...tabs, ...input, ...tools, ...toolgroups, ...sidecar, ...layout, ...history,
  ...effects, ...llmTable, ...code, ...markdown, ...recentProjects, ...colors, ...procedures, ...contextBadge,
  ...statusCost, ...typo, ...slashCommand, ...statusLine, ...codex,
]);

export const REGISTRY_BY_KEY: ReadonlyMap<string, TuningEntry> = new Map(TUNING_REGISTRY.map((e) => [e.key, e]));

const STORED_COLOUR_GROUPS = new Set(["contextBadge", "slashCommand"]);

/** A theme colour takes its value from the stylesheet: never stored, never applied. */
export function isThemeColor(entry: TuningEntry): boolean {
  return entry.unit === "color" && !entry.persistColor && !STORED_COLOUR_GROUPS.has(entry.group);
}

export type { TuningEntry, TuningValue };
