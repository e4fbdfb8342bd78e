// The repair preflight: its command, its run and what it prints, trial lines, and the fix start.
export { shellQuote } from "./shellQuote";
export * from "./command";
export * from "./run";
export * from "./diagnosis";
export * from "./resume";
export { reviewerReplyCall, reviewerReplyTool, REVIEWER_ROLES } from "./reviewerReply";
export { installFixPreflightTools } from "./install";
export * from "./startCard";
export * from "./launch";
export * from "./trial";
