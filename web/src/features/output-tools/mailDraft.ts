// The write_file route for ".eml": a mail draft written as a file, read back through the mail reader.
import { isGrantedToConversation } from "$features/agent-guards";
import { failure, isAbsoluteToolPath, normalizeToolPath, resolveToolPath, type ToolOutcome } from "$features/agent-loop";
import { baseName, readBytes } from "$features/project-context";

import { mainCheckoutWriteGuard, writeWithOverwritePolicy, type WriteToolContext } from "$features/write-guards";

export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
const EXAMPLE_ADDRESS = "prenom.nom@exemple.fr";
export const MAIL_OPEN_HINT =
  "Outlook l'ouvre en rédaction ; Apple Mail l'affiche en lecture : Message › Renvoyer (⇧⌘D) le met en rédaction. L'utilisateur relit et envoie.";

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** A string or a list of them, trimmed, empty entries dropped. */
export const textList = (value: unknown): string[] =>
  (Array.isArray(value) ? value : typeof value === "string" ? [value] : [])
    .map((v) => (typeof v === "string" ? v.trim() : ""))
    .filter(Boolean);

const isInside = (path: string, folder: string): boolean => {
  const p = normalizeToolPath(path);
  const f = normalizeToolPath(folder).replace(/\/+$/, "");
  return !!f && (p === f || p.startsWith(`${f}/`));
};

export async function writeMailDraft(args: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const fail = (m: string) => failure(`write_file : ${m}`);
  // The mail writer brings its Markdown parser: loaded with the first draft, not with the page.
  const { buildEml, formatAddress } = await import("./eml");
  const path = typeof args.path === "string" ? args.path.trim() : "";
  const subject = typeof args.title === "string" ? args.title.trim() : "";
  if (!subject) return fail(".eml : `title` = objet du mail (requis), `markdown` = corps");
  const to = textList(args.to);
  const cc = textList(args.cc);
  for (const address of [...to, ...cc])
    try {
      formatAddress(address);
    } catch (err) {
      return fail(`.eml : ${errText(err)} ; forme « ${EXAMPLE_ADDRESS} » ou « Nom <${EXAMPLE_ADDRESS}> »`);
    }
  if (!ctx.projectPath && !isAbsoluteToolPath(path) && !path.startsWith("~")) return fail("aucun projet ouvert : chemin absolu requis");
  const abs = await resolveToolPath(path, ctx.root);
  const refusal = mainCheckoutWriteGuard({ toolName: "write_file", resolvedPath: abs, runBashCwd: ctx.runBashCwd });
  if (refusal) return fail(refusal);
  const convId = ctx.convId || null;
  try {
    const attachments = [];
    let total = 0;
    for (const given of textList(args.attachments)) {
      const resolved = await resolveToolPath(given, ctx.root);
      const allowed =
        (ctx.projectPath && isInside(resolved, ctx.projectPath)) || isGrantedToConversation(convId, given) || isGrantedToConversation(convId, resolved);
      if (!allowed) return fail(`pièce jointe « ${given} » non accordée : lis-le d'abord ou dépose-le dans la conversation`);
      const bytes = await readBytes(ctx.projectPath, resolved, { convId });
      total += bytes.length;
      attachments.push({ name: baseName(resolved), bytes });
    }
    if (total > MAX_ATTACHMENT_BYTES) return fail(`pièces jointes : ${(total / 1024 / 1024).toFixed(1)} Mo, au-delà de 20 Mo`);
    const markdown = typeof args.markdown === "string" ? args.markdown : "";
    const bytes = buildEml({ to, cc, subject, markdown, attachments, date: new Date() });
    const notes = await writeWithOverwritePolicy({ abs, path, data: bytes, overwrite: args.overwrite === true, projectPath: ctx.projectPath, convId });
    const back = await readBytes(ctx.projectPath, abs, { convId });
    const read = await (await import("$features/office-readers")).readEml(back, () => null);
    const headers = read.markdown.split("## Message")[0]!.replace("## En-têtes", "").trim();
    return {
      output: [
        `${path} écrit (${back.length} octets) : brouillon, rien n'est envoyé. Relu :`,
        ...(headers ? [headers] : []),
        ...attachments.map((a) => `- PJ ${a.name} (${a.bytes.length} octets)`),
        MAIL_OPEN_HINT,
        ...notes,
      ].join("\n"),
      isError: false,
    };
  } catch (err) {
    return fail(errText(err));
  }
}
