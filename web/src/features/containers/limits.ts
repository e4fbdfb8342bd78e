// How much a document may inflate to. A file the user drops or the model points at can be a
// compression bomb: one budget covers the whole document (its entries, attachments and nested
// archives), each entry has a cap that fits what it holds, and inflation is fed in small pieces
// so the budget stops it early.

/** Inflated bytes allowed for one document, everything in it included. */
export const DOCUMENT_INFLATE_LIMIT = 128 * 1024 * 1024;
/** Inflated bytes allowed for one XML or text part. */
export const XML_ENTRY_INFLATE_LIMIT = 64 * 1024 * 1024;
/** Inflated bytes allowed for one image or other media part. */
export const MEDIA_ENTRY_INFLATE_LIMIT = 32 * 1024 * 1024;
/** Compressed bytes handed to the decompressor at a time (at most about 1,000 times that comes out). */
export const INFLATE_FEED_CHUNK = 16 * 1024;
