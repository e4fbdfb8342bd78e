// The autonomous task-list mode's state, file and reminders.
export * from "./state";
