// The skills' place in the page: the model's catalogue block, the `read_skill` tool, and the
// reload after a tool wrote into a skill folder. Wired from here, so the skills need not know the loop.
import { onToolRan, registerToolExecutor } from "$features/agent-loop";
import { configureContextServices } from "$features/context-build";
import { availableSkillsBlockFor, readSkillTool, reloadSkillsAfterTool } from "$features/skills";

const WRITERS = new Set(["edit_file", "create_file", "run_bash"]);
let installed = false;

export function installSkills(): void {
  if (installed) return;
  installed = true;
  configureContextServices({ skillsCatalogueBlock: async (projectPath) => availableSkillsBlockFor(projectPath) });
  registerToolExecutor("read_skill", async ({ input, projectPath }) => {
    try {
      return { output: await readSkillTool(input, projectPath), isError: false };
    } catch (err) {
      return { output: err instanceof Error ? err.message : String(err), isError: true };
    }
  });
  onToolRan((call) => {
    if (WRITERS.has(call.name)) void reloadSkillsAfterTool(call.input).catch((err) => console.warn("[skillsStore] reload after tool failed:", err));
  });
}
