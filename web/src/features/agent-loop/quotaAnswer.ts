// The answer the loop gives itself from a read_provider_quotas output, without asking the model.
const DETAIL_PREFIXES = ["compte", "plan K.Elvra", "type de quota", "quota fournisseur natif", "source", "fraîcheur", "fenêtre "];
const MONTHS = ["janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."];

function readKey(lines: readonly string[], key: string): string | null {
  const line = lines.find((l) => l.startsWith(`${key}: `));
  return line ? line.slice(key.length + 2) : null;
}

const money = (cents: number): string => `${(cents / 100).toFixed(2).replace(".", ",")} $US`;
const pct = (p: string): string => `${p.replace(".", ",")} %`;

function resetText(raw: string): string {
  const r = raw.trim();
  if (r === "explicitement absent") return "Non communiqué";
  const d = new Date(r);
  if (Number.isNaN(d.getTime())) return r;
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} à ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} UTC`;
}

const WINDOW_LINE = /^fenêtre (.+?): utilisé (-?\d+(?:\.\d+)?) ¢ · limite (-?\d+(?:\.\d+)?) ¢ · reste (-?\d+(?:\.\d+)?) ¢ · (-?\d+(?:[.,]\d+)?)% consommé · reset: (.+)$/;

export function providerQuotaAnswer(output: string): string {
  const lines = output.split(/\r?\n/);
  const model = readKey(lines, "modèle");
  const providerBase = readKey(lines, "fournisseur") ?? "le fournisseur actif";
  const provider = providerBase + (model ? ` (${model})` : "");
  const details = lines.filter((l) => DETAIL_PREFIXES.some((p) => l.startsWith(p)));
  const status = readKey(lines, "statut");
  if (status === "indisponible") {
    const known = readKey(lines, "limite connue");
    return [`Les quotas de ${provider} sont indisponibles dans Zentrova.`, ...(known ? [`Limite connue : ${known}.`] : []), ...details].join("\n\n");
  }
  if (output.includes("type de quota: fenêtres de coût du compte K.Elvra")) {
    const rows = lines
      .map((l) => WINDOW_LINE.exec(l))
      .filter((m): m is RegExpExecArray => !!m)
      .map((m) => `| ${m[1]!.replace(" K.Elvra", "")} | ${money(Number(m[2]))} sur ${money(Number(m[3]))} (${pct(m[5]!)}) | **${money(Number(m[4]))}** | ${resetText(m[6]!)} |`);
    if (!rows.length) return `Consommation K.Elvra indisponible pour ${provider}.`;
    const native = readKey(lines, "quota fournisseur natif");
    const nativeText = native == null ? "non communiqué" : native === "unknown" ? "non communiqué par Mistral" : native;
    const name = provider.charAt(0).toUpperCase() + provider.slice(1);
    return [
      "## Consommation K.Elvra",
      `**Plan ${readKey(lines, "plan K.Elvra") ?? "non communiqué"} · ${name}**`,
      "",
      "| Période | Consommé | Disponible | Réinitialisation |",
      "| --- | ---: | ---: | --- |",
      ...rows,
      "",
      "<details>",
      "<summary>Détails et provenance</summary>",
      "",
      `- **Modèle :** ${model ?? "non communiqué"}`,
      "- **Compte :** compte K.Elvra authentifié courant",
      `- **Source :** ${readKey(lines, "source") ?? "non communiquée"}`,
      `- **Relevé :** ${readKey(lines, "fraîcheur") ?? "non communiquée"}`,
      `- **Quota natif Mistral :** ${nativeText}`,
      "",
      "</details>",
    ].join("\n");
  }
  return [`Quotas de ${provider} — ${status ?? "état fourni par le fournisseur"} :`, ...details].join("\n");
}
