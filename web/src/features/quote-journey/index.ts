// The quote and invoice journey: its documents, project, form and steps.
import { lazyPart, type AnyComponent } from "$lib/ui";
export { groupQuoteDocuments, quoteDocExt, type QuoteDocGroup, type QuoteDocFile, type QuoteFileEntry } from "./documents";
export { nextQuoteNumber, quoteFileNumber, clientSlug, quoteFileNames, round2, moneyText, rateText, quoteTotals, type QuoteLine } from "./quoteNumbers";
export { formFromDevisPrepare, fillQuoteTemplate, initialQuoteForm, submittedForm, readIssuer, rememberIssuer, frenchDate, ISSUER_KEY, MISSING, type QuoteForm, type RememberedIssuer } from "./quoteForm";
export { devisPrepare, installQuoteTools, DEVIS_PREPARE_EVENT, type DevisPrepareDetail } from "./prepareTool";
export { seedQuoteProject, seedQuoteTemplates, writeQuote, nextQuoteNumberIn, quoteMdNames, shellQuoteFiles, listQuoteEntries, type QuoteFiles } from "./projectFiles";
export {
  QuoteJourney,
  QUOTE_STEPS,
  DEVIS_SEND_TEXT,
  DEVIS_SEND_SYS,
  quoteProgress,
  stepUnlocked,
  type QuoteJourneyDeps,
  type QuoteJourneyState,
  type QuoteStep,
  type QuoteStepStatus,
  type QuoteProgress,
} from "./journey";
/** The quote's check form, drawn in the transcript and the panel while the journey asks for it. */
export const quoteFormCard = lazyPart<AnyComponent>("Formulaire de devis", () => import("./QuoteFormCard.svelte").then((m) => m.default));
// The window's journey: `startQuoteJourney` is what a welcome card or a panel calls to begin.
export { quoteJourney, startQuoteJourney, runQuoteStep, resetQuoteJourney, installQuoteJourney, type QuoteJourneyHost } from "./pageJourney";
