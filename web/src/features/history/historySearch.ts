// Searching the history: the back end's full-text index, else the bodies in memory.
import { invoke } from "$lib/bridge";
import { getAllPersistedConversations } from "$features/chat";
import { searchResidentConversations } from "$features/conversation-reading";
import { SEARCH_LIMIT, type SearchHit } from "./historyModel";

export interface SearchOptions {
  regex: boolean;
  includeArchived: boolean;
  currentConvId: string;
}

export interface SearchPorts {
  index(args: Record<string, unknown>): Promise<{ results?: SearchHit[] }>;
  resident(query: string, mode: "tokens" | "regex", includeArchived: boolean): SearchHit[];
}

/** The resident search of the conversation tools, one hit per conversation (its first). */
export function residentHits(
  query: string,
  mode: "tokens" | "regex",
  includeArchived: boolean,
  bodies: () => ReturnType<typeof getAllPersistedConversations> = getAllPersistedConversations,
): SearchHit[] {
  const answer = searchResidentConversations({ query, mode, includeArchived, includeCurrent: true, maxResults: SEARCH_LIMIT }, bodies);
  const seen = new Set<string>();
  return answer.results
    .filter((r) => !seen.has(r.convId) && !!seen.add(r.convId))
    .map((r) => ({ convId: r.convId, matchedIn: r.matchedIn, snippet: r.snippet }));
}

export const searchPorts: SearchPorts = {
  index: (args) => invoke("conv_search", args),
  resident: (query, mode, includeArchived) => residentHits(query, mode, includeArchived),
};

/** The hits of a query; throws on an invalid regular expression. */
export async function searchHistory(query: string, options: SearchOptions, ports: SearchPorts = searchPorts): Promise<SearchHit[]> {
  const q = query.trim();
  if (!options.regex) {
    try {
      const answer = await ports.index({
        query: q,
        mode: "tokens",
        scope: "all",
        maxResults: SEARCH_LIMIT,
        includeCurrent: true,
        includeArchived: options.includeArchived,
        currentConvId: options.currentConvId,
      });
      return Array.isArray(answer?.results) ? answer.results : [];
    } catch (err) {
      console.warn("[history] FTS indispo, fallback JS (corps résidents seulement):", err);
    }
  }
  return ports.resident(q, options.regex ? "regex" : "tokens", options.includeArchived);
}
