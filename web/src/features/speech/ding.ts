// The built-in reply sound is a page asset: the page's policy lets media come from its own
// origin only, so a generated data: address would be refused.
export const DEFAULT_REPLY_SOUND = "reply-ding.wav";
