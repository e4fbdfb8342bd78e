// Everything a sent text attaches on its own: the data files it names, as profiles, then the
// project files it mentions with "@".
import { homeDir } from "$lib/bridge";
import { backendFileAccess, resolveMentions, type MentionFileAccess, type MentionResolution } from "./mentions";
import { citedDataProfiles, type CitedDataDeps, type CitedDataResult } from "./citedData";

export interface TurnAttachments {
  mentions: MentionResolution;
  cited: CitedDataResult;
  /** The cited-data blocks followed by the mention blocks. */
  mentionedBlocks: string;
  notification: string | null;
}

export async function turnAttachments(
  text: string,
  projectPath: string,
  fs: MentionFileAccess = backendFileAccess,
  profileFile?: CitedDataDeps["profileFile"],
): Promise<TurnAttachments> {
  const cited = await citedDataProfiles(text, projectPath, { homeDir, readBytes: fs.readBytes, ...(profileFile ? { profileFile } : {}) });
  const mentions = await resolveMentions(text, projectPath, fs);
  const notification = [cited.notice, mentions.notification].filter(Boolean).join("\n") || null;
  return { mentions, cited, mentionedBlocks: cited.blocks + mentions.mentionedBlocks, notification };
}
