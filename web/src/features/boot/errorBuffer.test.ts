// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { redactText } from "$lib/diagnostics/redact";
import { KEY_FORMS, KEY_FORM_TWINS } from "$lib/diagnostics/testing/keyForms";

// The inline bootstrap of index.html, run as the page runs it before the main module.
const page = readFileSync(resolve(__dirname, "../../../index.html"), "utf8");
const bootstrap = /<script>([\s\S]*?)<\/script>/.exec(page)![1]!;

type Buffered = { kind: string; message: string; source?: string };
const buffer = () => (window as unknown as { __kelvra_js_errors: Buffered[] }).__kelvra_js_errors;

describe("the page error buffer", () => {
  new Function(bootstrap)();
  beforeEach(() => {
    buffer().length = 0;
  });

  it("keeps the first 20 errors, not the last", () => {
    for (let i = 0; i < 25; i++) window.dispatchEvent(new ErrorEvent("error", { message: `e${i}` }));
    expect(buffer().map((r) => r.message)).toEqual(Array.from({ length: 20 }, (_, i) => `e${i}`));
  });

  it("records a resource that failed to load, which fires on its element without bubbling", () => {
    const img = document.createElement("img");
    img.src = "http://127.0.0.1/missing.png";
    document.body.append(img);
    img.dispatchEvent(new Event("error", { bubbles: false }));
    expect(buffer()).toEqual([expect.objectContaining({ kind: "resource", message: "failed to load img", source: "http://127.0.0.1/missing.png" })]);
  });
});

// The same script on a window of its own: its listeners, storage, beacon and clock are the test's.
function bootOn(options: { consent?: string | null; beacon?: boolean } = {}) {
  const listeners: Record<string, Array<(e: unknown) => void>> = {};
  const beacons: Array<{ url: string; body: Blob }> = [];
  const storage = new Map<string, string>();
  if (options.consent !== undefined && options.consent !== null) storage.set("telemetry_opt_in", options.consent);
  storage.set("telemetry_install_id", "id-1");
  const win: Record<string, unknown> = {
    addEventListener: (type: string, fn: (e: unknown) => void) => (listeners[type] ??= []).push(fn),
    localStorage: { getItem: (k: string) => storage.get(k) ?? null },
    location: { href: "http://127.0.0.1:5000/" },
    navigator: {
      userAgent: "UA/1",
      onLine: true,
      ...(options.beacon === false ? {} : { sendBeacon: (url: string, body: Blob) => (beacons.push({ url, body }), true) }),
    },
  };
  new Function("window", bootstrap)(win);
  const fire = (type: string, e: unknown) => listeners[type]!.forEach((fn) => fn(e));
  return {
    win: win as { __kelvra_js_errors: Record<string, unknown>[]; __kelvra_network_audit_queue: Record<string, unknown>[] },
    beacons,
    error: (message: string, error?: unknown) => fire("error", { target: win, message, filename: "http://127.0.0.1:5000/assets/main.js", lineno: 3, colno: 9, error }),
    reject: (reason: unknown) => fire("unhandledrejection", { reason }),
  };
}

describe("the boot error reports", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-01T10:00:00.000Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("builds the report of an error, of an error without object and of a plain-string rejection", () => {
    const boot = bootOn({ consent: "true" });
    const err = new TypeError("x is not a function");
    boot.error("Uncaught TypeError: x is not a function", err);
    boot.error("Script error.");
    boot.reject("refus réseau");
    const [first, second, third] = boot.win.__kelvra_js_errors;
    expect(first).toMatchObject({
      checkpoint: "js_bootstrap",
      error_class: "TypeError",
      error_type: "js_bootstrap_error",
      message: "x is not a function",
      stacktrace: String(err.stack).slice(0, 4000),
      error_url: "http://127.0.0.1:5000/",
      client_kind: "desktop",
      flavor: "public",
      install_id: "id-1",
      user_agent: "UA/1",
      online: true,
      timestamp: "2026-03-01T10:00:00.000Z",
    });
    expect(second).toMatchObject({ error_class: "Error", message: "Script error.", stacktrace: null, error_url: "http://127.0.0.1:5000/assets/main.js" });
    expect(third).toMatchObject({ error_class: "UnhandledRejection", message: "refus réseau", stacktrace: null });
  });

  it("posts nothing without the user's consent, and still buffers", () => {
    for (const consent of [null, "false", "pending"]) {
      const boot = bootOn({ consent });
      boot.error("boom");
      expect(boot.win.__kelvra_js_errors).toHaveLength(1);
      expect(boot.beacons).toHaveLength(0);
      expect(boot.win.__kelvra_network_audit_queue).toHaveLength(0);
    }
  });

  it("de-duplicates, throttles and opens the breaker", async () => {
    const boot = bootOn({ consent: "true" });
    boot.error("same");
    vi.advanceTimersByTime(10_000);
    boot.error("same"); // within 30 s: buffered, not posted
    vi.advanceTimersByTime(21_000);
    boot.error("same"); // 31 s after the first post
    vi.advanceTimersByTime(1000);
    boot.error("other"); // 1 s after a post: refused, never retried
    expect(boot.beacons).toHaveLength(2);
    expect(boot.beacons[0]).toMatchObject({ url: "http://127.0.0.1:8001/telemetry/errors", body: expect.objectContaining({ type: "application/json" }) });
    expect(boot.win.__kelvra_network_audit_queue.slice(0, 2)).toEqual([
      expect.objectContaining({ phase: "attempt", transport: "web-beacon", feature: "rapport-erreur-bootstrap", method: "POST", result: null }),
      expect.objectContaining({ phase: "delegated", result: "browser-accepted", origin: "http://127.0.0.1:8001" }),
    ]);

    // A steady stream: one post every 2 s until 20 lie within 60 s, then nothing for 5 minutes.
    const stream = bootOn({ consent: "true" });
    for (let i = 0; i < 25; i++) {
      stream.error(`e${i}`);
      vi.advanceTimersByTime(2000);
    }
    expect(stream.beacons).toHaveLength(20);
    vi.advanceTimersByTime(280_000);
    stream.error("still closed");
    expect(stream.beacons).toHaveLength(20);
    vi.advanceTimersByTime(10_000);
    stream.error("open again");
    expect(stream.beacons).toHaveLength(21);
    expect(stream.win.__kelvra_js_errors).toHaveLength(20);
  });

  it("falls back to a keep-alive fetch without beacons, and audits its answer", async () => {
    const posted: Array<{ url: string; init: RequestInit }> = [];
    const fetchFn = vi.fn(async (url: string, init: RequestInit) => (posted.push({ url, init }), new Response(null, { status: 500 })));
    vi.stubGlobal("fetch", fetchFn);
    const listeners: Record<string, (e: unknown) => void> = {};
    const win: Record<string, any> = {
      addEventListener: (type: string, fn: (e: unknown) => void) => (listeners[type] = fn),
      localStorage: { getItem: (k: string) => (k === "telemetry_opt_in" ? "true" : null) },
      location: { href: "http://127.0.0.1:5000/" },
      navigator: { userAgent: "UA", onLine: false },
      fetch: fetchFn,
    };
    new Function("window", bootstrap)(win);
    listeners.error!({ target: win, message: "m", error: new Error("m") });
    await vi.waitFor(() => expect(win.__kelvra_network_audit_queue).toHaveLength(3));
    vi.advanceTimersByTime(3000);
    expect(posted[0]).toMatchObject({ url: "http://127.0.0.1:8001/telemetry/errors", init: { method: "POST", keepalive: true, headers: { "Content-Type": "application/json" } } });
    expect(JSON.parse(String(posted[0]!.init.body))).toMatchObject({ install_id: null, online: false });
    // Before the page's filter is installed, the credentials and home folders are masked.
    listeners.error!({ target: win, message: "n", error: new Error("Authorization: Bearer abcdefghijkl api_key=zk_123456789 /home/anna/x") });
    win.__kelvra_sanitize_report = (r: Record<string, unknown>) => ({ ...r, message: "filtré" });
    vi.advanceTimersByTime(3000);
    listeners.error!({ target: win, message: "o", error: new Error("autre") });
    await vi.waitFor(() => expect(posted).toHaveLength(3));
    expect(JSON.parse(String(posted[1]!.init.body)).message).toBe("Authorization: Bearer [redacted:secret] api_key=[redacted:secret] ~/x");
    expect(JSON.parse(String(posted[2]!.init.body)).message).toBe("filtré");
    expect(win.__kelvra_network_audit_queue.slice(0, 3).map((a: { phase: string; result: string }) => `${a.phase}:${a.result}`)).toEqual([
      "attempt:null",
      "delegated:browser-dispatched",
      "headers:headers-error",
    ]);
    vi.unstubAllGlobals();
  });
});

// Texts with a planted secret or home folder, and texts that must stay as they are.
const SECRETS: Array<[string, string[]]> = [
  ["Authorization: Bearer abcdefghijklmnop", ["abcdefghijklmnop"]],
  ["Authorization: Basic dXNlcjpwYXNzd29yZA==", ["dXNlcjpwYXNzd29yZA=="]],
  ["wss://api.example/ws?api_key=zk_live_0123456789", ["zk_live_0123456789"]],
  ["jwt eyJhbGciOi.eyJzdWIiOiIx.sig ok", ["eyJhbGciOi.eyJzdWIiOiIx"]],
  ["clé sk-ant-abcdefghijklmnopqrstuv et sk-proj-abcdefghijkl", ["abcdefghijklmnopqrstuv", "sk-proj-abcdefghijkl"]],
  ["AKIAABCDEFGHIJKLMNOP ghp_abcdefghijklmnopqrstuvwxyz github_pat_abcdefghijklmnopqrstuvwxyz", ["AKIAABCDEFGHIJKLMNOP", "ghp_abcdefghijklmnopqrstuvwxyz", "github_pat_abcdefghijklmnopqrstuvwxyz"]],
  ["gsk_abcdefghijklmnopqrstuvwxyz012345 hf_abcdefghijklmnopqrstuvwxyzABCDEFGH", ["gsk_abcdefghijklmnopqrstuvwxyz012345", "hf_abcdefghijklmnopqrstuvwxyzABCDEFGH"]],
  ["xai-abcdefghijklmnopqrstuvwxyz0123 ya29.a0AfH6SMBabcdefghijklmnop", ["xai-abcdefghijklmnopqrstuvwxyz0123", "ya29.a0AfH6SMBabcdefghijklmnop"]],
  ["glpat-abcdefghijklmnopqrst glpat_abcdefghijklmnopqrst xoxb-0123456789-abcdef AIzaSyAbcdefghijklmnopqrstuvwx", ["glpat-abcdefghijklmnopqrst", "glpat_abcdefghijklmnopqrst", "xoxb-0123456789-abcdef", "AIzaSyAbcdefghijklmnopqrstuvwx"]],
  ["refresh 1//0gabcdefghijklmnopqrstuvwxyz", ["1//0gabcdefghijklmnopqrstuvwxyz"]],
  ["EwBwA8l6BAAUabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH==", ["EwBwA8l6BAAUabcdefghijklmnopqrstuvwxyz"]],
  ["-----BEGIN RSA PRIVATE KEY-----\nMIIEsecretbody\n-----END RSA PRIVATE KEY-----", ["MIIEsecretbody"]],
  ["API_KEY=hunter2hunter token: 'abc def ghi' \"secret\": \"s3cr3t value\"", ["hunter2hunter", "abc def ghi", "s3cr3t value"]],
  ['{\\"password\\": \\"un mot long\\"}', ["un mot long"]],
  ["passwd=azerty12 Pwd=hunter2; sig=abcdEFGH%2Bxyz&se=1", ["azerty12", "hunter2", "abcdEFGH%2Bxyz"]],
  ["Cookie: sid=abc123; theme=dark", ["sid=abc123", "theme=dark"]],
  ["mot de passe : hunter2 Mot de passe\u00a0: « cheval correct »", ["hunter2", "cheval correct"]],
  ["psql postgres://anna:S3cret-pass@db.local:5432/app redis://:hunter2@cache:6379/0", ["S3cret-pass", "hunter2"]],
  ["/?db=postgres%3A%2F%2Fanna%3APl4nted%40db%3A5432%2Fapp", ["Pl4nted"]],
  ["curl -H 'x-api-key: 0123456789abcdef' x-api-key fedcba9876543210", ["0123456789abcdef", "fedcba9876543210"]],
  ["mysql --password hunter2hunter --token='a b c d' -h db", ["hunter2hunter", "a b c d"]],
  ["at /home/anna/proj/a.js:3 /Users/bob/x C:\\Users\\Carla\\y C:/Users/Dina/z", ["anna", "bob", "Carla", "Dina"]],
  ["file=%2Fhome%2Feve%2Fnotes.txt C%3A%5CUsers%5CFred%5Cx \\/home\\/gina\\/x", ["eve", "Fred", "gina"]],
  ["cat /root/.ssh/config /root", ["/root"]],
  ["dapi0123456789abcdef0123456789abcdef zk_0123456789abcdef0123456789abcdef GOCSPX-AbCdEfGhIjKlMnOpQrStUvWx", ["0123456789abcdef0123456789abcdef", "AbCdEfGhIjKlMnOpQrStUvWx"]],
  ["password 'correct horse battery' token \"abc def ghi\"", ["correct horse", "abc def ghi"]],
  ["postgres://anna:p@ss@w0rd@db.local/app", ["p@ss", "ss@w0rd", "w0rd"]],
  ["/auth/callback?code=4/0AbCdEfGh&state=Xy12z code_verifier=v3rifier-long-text", ["0AbCdEfGh", "Xy12z", "v3rifier-long-text"]],
  ["clé aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1dF fin", ["aB3dE5gH7jK9mN1pQ3sT5vW7yZ9bC1dF"]],
  ...KEY_FORMS.map(([text, secret]): [string, string[]] => [text, [secret]]),
];
const KEPT = [
  "La commande a réussi : 3 fichiers copiés, rien à signaler.",
  "https://example.com:8443/docs/page?id=42#top",
  "git clone https://github.com/acme/tool.git",
  "max 4096 tokens --max-tokens 4096",
  "ls /var/lib/root/x /rootfs /homework",
  "TypeError: Cannot read properties of undefined (reading 'x')",
  "commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a3f sur main, empreinte D41D8CD98F00B204E9800998ECF8427E",
  "exit code=1 state=done https://anna@example.com/search?q=code&page=2",
  ...KEY_FORM_TWINS,
];

describe("the boot filter before the page's own", () => {
  // The record the buffer keeps of an error whose message is `text`, with no consent given.
  function buffered(text: string): Record<string, unknown> {
    const boot = bootOn({ consent: "false" });
    boot.error(text, Object.assign(new Error(text), { stack: `Error: ${text}\n    at main (${text})` }));
    return boot.win.__kelvra_js_errors[0]!;
  }

  it.each(SECRETS)("masks what the report filter masks: %j", (text, secrets) => {
    const record = buffered(text);
    const redacted = redactText(text);
    for (const secret of secrets) {
      expect(text).toContain(secret);
      expect(redacted).not.toContain(secret);
      expect(String(record.message)).not.toContain(secret);
      expect(String(record.stacktrace)).not.toContain(secret);
    }
  });

  it.each(KEPT)("leaves %j as it is, as the report filter does", (text) => {
    expect(redactText(text)).toBe(text);
    expect(buffered(text).message).toBe(text);
  });

  it("keeps filtered records in the buffer, and the page's filter once it is installed", () => {
    const boot = bootOn({ consent: "false" });
    boot.error("x", new Error("échec api_key=zk_123456789 dans /home/anna/app"));
    expect(boot.win.__kelvra_js_errors[0]).toMatchObject({ message: "échec api_key=[redacted:secret] dans ~/app" });
    (boot.win as Record<string, unknown>).__kelvra_sanitize_report = (r: Record<string, unknown>) => ({ ...r, message: "filtré" });
    boot.error("y", new Error("autre"));
    expect(boot.win.__kelvra_js_errors[1]).toMatchObject({ message: "filtré" });
  });
});
