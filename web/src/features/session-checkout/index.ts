// The end-of-session tools and the cards they show; the tools load at their first call.
export { installSessionCheckoutTools } from "./install";
export type { CheckoutEnv } from "./checkout";
export type { ReportCardInput } from "./card";
