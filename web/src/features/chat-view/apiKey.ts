// The chat core reads the maker API key once the chat view is in the page.
import { configureChatPorts, primedApiKey } from "$features/chat";

configureChatPorts({ getApiKey: primedApiKey });
