// Conversations written straight into a home's conversation store, in the files the store itself
// writes (the document and its meta sidecar, stamped with the document's size and time), for
// stores too large to fill through one save command each.
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { identifier } from './harness';

export interface StoredConversation {
  convId: string;
  title: string;
  messages: Array<Record<string, unknown> & { type: string; receivedAt?: number }>;
  savedAt: number;
  model?: string;
}

/** The store's folder of an application started on `home`. */
export const conversationsFolder = (home: string): string => join(home, 'xdg-data', identifier, 'conversations');

// The store's file key: letters, digits, "-" and "_" kept, anything else "_", 80 characters at most.
const fileKey = (convId: string) => [...convId].map((c) => (/[A-Za-z0-9_-]/.test(c) ? c : '_')).join('').slice(0, 80);

/** Writes each conversation's document and its valid sidecar; ids must be plain ASCII. */
export function writeConversations(home: string, conversations: Iterable<StoredConversation>): void {
  const folder = conversationsFolder(home);
  mkdirSync(folder, { recursive: true });
  for (const c of conversations) {
    const lastMessageAt = c.messages.reduce((at, m) => Math.max(at, m.receivedAt ?? 0), 0) || c.savedAt;
    const model = c.model ?? 'claude-sonnet-4-5';
    const doc = { version: 4, convId: c.convId, title: c.title, model, messageIndex: c.messages.length, messages: c.messages, savedAt: c.savedAt, lastMessageAt };
    const key = fileKey(c.convId);
    const path = join(folder, `conv__${key}.json`);
    writeFileSync(path, JSON.stringify(doc));
    const stat = statSync(path, { bigint: true });
    const counted = c.messages.filter((m) => m.type === 'user' || m.type === 'assistant' || m.type === 'tool').length;
    // The list record with its twelve keys in byte order, as the store derives it.
    const meta = {
      archived: null,
      convId: c.convId,
      lastMessageAt,
      messageCount: counted,
      messageIndex: c.messages.length,
      model,
      projectPath: null,
      reviewerRole: null,
      savedAt: c.savedAt,
      starred: null,
      title: c.title,
      titleSource: null,
    };
    writeFileSync(join(folder, `.meta__${key}.json`), `{"shard_bytes":${stat.size},"modified_ns":${stat.mtimeNs},"meta":${JSON.stringify(meta)}}`);
  }
}
