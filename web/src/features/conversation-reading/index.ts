// The agent's look into stored conversations: `read_conversation` and `search_conversations`, and
// the search over the bodies in memory that the history panel shares.
export { installConversationTools } from "./conversationTools";
export { searchResidentConversations, type ResidentSearchRequest, type ResidentSearchAnswer } from "./conversationRead";
