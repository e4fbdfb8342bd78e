// Reading one documentation file into its levels.
import { parseDocLevels, type DocLevels } from "./docFormat";
import { readText } from "./fileBridge";

export async function readDocLevels(path: string, projectPath = ""): Promise<DocLevels> {
  return parseDocLevels(await readText(projectPath, path));
}
