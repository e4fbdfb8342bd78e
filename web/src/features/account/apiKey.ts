// The chat core reads the maker API key once the chat view is in the page.
import { configureChatPorts, primedApiKey, primeSharedApiKey } from "$features/chat";

// The boot renewal re-reads the key file the back end has just rewritten.
configureChatPorts({ getApiKey: primedApiKey, syncMakerApiKey: primeSharedApiKey });
