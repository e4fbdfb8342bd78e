// The preview of an edit for its approval card: the edit ladder loads with the first preview.
import { lazyPart, loadPart } from "$lib/ui";

const editPlanPart = lazyPart("Aperçu de modification", () => import("./executors/editPlan"));

type PlanEdit = typeof import("./executors/editPlan").planEdit;

export const planEdit = async (...args: Parameters<PlanEdit>): ReturnType<PlanEdit> => (await loadPart(editPlanPart)).planEdit(...args);
