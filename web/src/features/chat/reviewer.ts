// The view tells the request builder which conversations are reviewers.

/** Reviewer conversations carry a `reviewerRole` in their metadata. */
let isReviewerConversation: (convId: string) => boolean = () => false;
export function setReviewerLookup(lookup: (convId: string) => boolean): void {
  isReviewerConversation = lookup;
}
export const reviewerConversation = (convId: string): boolean => isReviewerConversation(convId);
