// The quote and invoice journey: its documents, project, form and steps.
export { groupQuoteDocuments, quoteDocExt, type QuoteDocGroup, type QuoteDocFile, type QuoteFileEntry } from "./documents";
