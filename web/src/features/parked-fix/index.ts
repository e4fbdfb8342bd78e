// The resume context of a parked repair fix.
export * from "./resumeContext";
