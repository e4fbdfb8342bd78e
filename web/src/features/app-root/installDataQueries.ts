// The saved databases in the first agent turn's context, from the data-query tool that reads them.
import { savedDatabasesSection } from "$features/agent-loop";
import { configureContextServices } from "$features/context-build";

export function installDataQueries(): void {
  configureContextServices({ savedDatabasesBlock: savedDatabasesSection });
}
