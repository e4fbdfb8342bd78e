// Where the maker key may travel.

/** The key goes only to https endpoints, or over plain http to this machine's loopback. */
export function bearerAllowed(url: string): boolean {
  try {
    const u = new URL(url);
    if (u.protocol === "https:") return true;
    return u.protocol === "http:" && ["127.0.0.1", "localhost", "[::1]"].includes(u.hostname);
  } catch {
    return false;
  }
}
