// The end-of-session tools and the cards they show.
export {
  installSessionCheckoutTools,
  sessionCheckout,
  checkoutReport,
  keFixFinalize,
  finalTitle,
  normalizeNextSteps,
  normalizeCheckoutInput,
  saveFailureHint,
  saveFailureCause,
  BRANCH_REQUIRED,
  type CheckoutEnv,
} from "./checkout";
export { renderReportCard, renderFailureCard, GIT_SUGGESTION_HTML, type ReportCardInput } from "./card";
