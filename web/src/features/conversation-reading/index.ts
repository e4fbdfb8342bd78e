// The agent's look into stored conversations: `read_conversation` and `search_conversations`, and
// the search over the bodies in memory that the history panel shares. The first view never
// needs it: it is reached through `import("$features/conversation-reading")` at the call.
export { readConversationTool, searchConversationsTool } from "./conversationTools";
export { searchResidentConversations, type ResidentSearchRequest, type ResidentSearchAnswer } from "./conversationRead";
