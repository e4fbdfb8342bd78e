// Readers of a dump's loose JSON: a field read as the type the caller needs, or a neutral value.
export const obj = (v: unknown): Record<string, any> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, any>) : {});
export const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const optNum = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
export const str = (v: unknown): string => (typeof v === "string" ? v : "");
