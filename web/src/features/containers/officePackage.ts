// An Office file held in memory as its named parts.
import { utf8, utf8Bytes } from "./bytes";
import { listZipEntries, readZipEntry, writeZip } from "./zip";

export class OfficePackage {
  private readonly parts: Map<string, Uint8Array>;

  private constructor(parts: Map<string, Uint8Array>) {
    this.parts = parts;
  }

  /** `kind` names the file in the archive's messages ("DOCX", "XLSX"). */
  static async open(bytes: Uint8Array, kind?: string): Promise<OfficePackage> {
    const parts = new Map<string, Uint8Array>();
    for (const entry of listZipEntries(bytes, kind)) {
      if (entry.name.endsWith("/")) continue;
      parts.set(entry.name, await readZipEntry(bytes, entry));
    }
    if (!parts.has("[Content_Types].xml")) throw new Error("fichier Office illisible : [Content_Types].xml absent");
    return new OfficePackage(parts);
  }

  /** A new package from parts in their archive order. */
  static fromParts(parts: Iterable<[string, Uint8Array | string]>): OfficePackage {
    const map = new Map<string, Uint8Array>();
    for (const [name, data] of parts) map.set(name, typeof data === "string" ? utf8Bytes(data) : data);
    return new OfficePackage(map);
  }

  has(name: string): boolean {
    return this.parts.has(name);
  }

  names(): string[] {
    return [...this.parts.keys()];
  }

  bytes(name: string): Uint8Array {
    const data = this.parts.get(name);
    if (!data) throw new Error(`partie absente du fichier : ${name}`);
    return data;
  }

  text(name: string): string {
    return utf8(this.bytes(name));
  }

  setText(name: string, text: string): void {
    this.parts.set(name, utf8Bytes(text));
  }

  remove(name: string): void {
    this.parts.delete(name);
  }

  save(): Promise<Uint8Array> {
    return writeZip([...this.parts].map(([name, data]) => ({ name, data })));
  }
}
