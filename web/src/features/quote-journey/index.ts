// The quote and invoice journey: its documents, project, form and steps.
export { groupQuoteDocuments, quoteDocExt, type QuoteDocGroup, type QuoteDocFile, type QuoteFileEntry } from "./documents";
export { nextQuoteNumber, quoteFileNumber, clientSlug, quoteFileNames, round2, moneyText, rateText, quoteTotals, type QuoteLine } from "./quoteNumbers";
