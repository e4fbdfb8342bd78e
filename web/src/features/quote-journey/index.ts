// The quote and invoice journey: its documents, project, form and steps.
export { groupQuoteDocuments, quoteDocExt, type QuoteDocGroup, type QuoteDocFile, type QuoteFileEntry } from "./documents";
export { nextQuoteNumber, quoteFileNumber, clientSlug, quoteFileNames, round2, moneyText, rateText, quoteTotals, type QuoteLine } from "./quoteNumbers";
export { formFromDevisPrepare, fillQuoteTemplate, initialQuoteForm, submittedForm, readIssuer, rememberIssuer, frenchDate, ISSUER_KEY, MISSING, type QuoteForm, type RememberedIssuer } from "./quoteForm";
export { QUOTE_SEED_FILES, MODELE_DEVIS, MODELE_FACTURE, MODELE_HTML, FACTURATION_MD, EN_COURS_README } from "./templates";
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
export { default as QuoteFormCard } from "./QuoteFormCard.svelte";
export { QuoteCardDraft } from "./quoteCard.svelte";
// The window's journey: `startQuoteJourney` is what a welcome card or a panel calls to begin.
export { quoteJourney, startQuoteJourney, runQuoteStep, resetQuoteJourney, installQuoteJourney, type QuoteJourneyHost } from "./pageJourney";
