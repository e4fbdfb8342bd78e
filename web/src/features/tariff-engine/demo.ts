// The demonstration CSV texts, compiled into the page, in their loading order.
import tarifAssistance from "./demo/tarif_voyage_assistance_v1.csv?raw";
import tarifAnnulation from "./demo/tarif_voyage_annulation_v1.csv?raw";
import tarifMedex from "./demo/tarif_voyage_medex_v1.csv?raw";
import bddAuto from "./demo/bdd_auto_demo.csv?raw";
import bddAssistance from "./demo/bdd_voyage_assistance_demo.csv?raw";
import bddAnnulation from "./demo/bdd_voyage_annulation_demo.csv?raw";
import bddMedex from "./demo/bdd_voyage_medex_demo.csv?raw";
import bddExpatAsie from "./demo/bdd_voyage_medex_expat_asie_demo.csv?raw";
import bddSeniors from "./demo/bdd_voyage_medex_seniors_ue_asie_demo.csv?raw";
import bddHistorique from "./demo/bdd_voyage_medex_historique_v1.csv?raw";

export const DEMO_MODEL_FILES: ReadonlyArray<readonly [fileName: string, text: string]> = [
  ["tarif_voyage_assistance_v1.csv", tarifAssistance],
  ["tarif_voyage_annulation_v1.csv", tarifAnnulation],
  ["tarif_voyage_medex_v1.csv", tarifMedex],
];

export const DEMO_DATABASE_FILES: ReadonlyArray<readonly [fileName: string, text: string]> = [
  ["bdd_auto_demo.csv", bddAuto],
  ["bdd_voyage_assistance_demo.csv", bddAssistance],
  ["bdd_voyage_annulation_demo.csv", bddAnnulation],
  ["bdd_voyage_medex_demo.csv", bddMedex],
  ["bdd_voyage_medex_expat_asie_demo.csv", bddExpatAsie],
  ["bdd_voyage_medex_seniors_ue_asie_demo.csv", bddSeniors],
  ["bdd_voyage_medex_historique_v1.csv", bddHistorique],
];
