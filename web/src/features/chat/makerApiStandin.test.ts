// The stand-in must speak the parts of the wire format a browser relies on (CORS, exposed
// headers) as well as the chat client does; browser tests reuse it as it is.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { gzipSync } from "node:zlib";
import { OFFLINE_REPLY, startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";

let api: MakerApiStandIn;
beforeAll(async () => {
  api = await startMakerApi();
});
afterAll(() => api.close());

describe("maker API stand-in", () => {
  it("answers a CORS preflight for the chat headers", async () => {
    const res = await fetch(api.url + "/ai/proxy", {
      method: "OPTIONS",
      headers: { Origin: "zentrova://localhost", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization,content-type,x-history-delta" },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("zentrova://localhost");
    expect(res.headers.get("access-control-allow-headers")).toBe("authorization,content-type,x-history-delta");
  });

  it("exposes the history and encoding headers and allows timing", async () => {
    const res = await fetch(api.url + "/ai/proxy", {
      method: "POST",
      headers: { "X-History-Delta": "1", "Content-Type": "application/json" },
      body: JSON.stringify({ messages: [{ role: "user", content: "x" }] }),
    });
    expect(res.headers.get("access-control-expose-headers")).toBe("accept-encoding, x-history-base, x-history-count");
    expect(res.headers.get("timing-allow-origin")).toBe("*");
    expect(res.headers.get("x-history-count")).toBe("1");
    const text = await res.text();
    expect(text).toContain(JSON.stringify(OFFLINE_REPLY).slice(1, 40));
    expect(text.trimEnd().endsWith("data: [DONE]")).toBe(true);
  });

  it("answers HEAD /health and refuses gzip bodies with 415 when told to", async () => {
    expect((await fetch(api.url + "/health", { method: "HEAD" })).status).toBe(200);
    api.setGzip("refuse");
    const res = await fetch(api.url + "/ai/proxy", { method: "POST", headers: { "Content-Encoding": "gzip" }, body: gzipSync("{}") });
    expect(res.status).toBe(415);
    api.setGzip("accept");
  });

  it("answers 409 to a delta on an unknown base", async () => {
    const res = await fetch(api.url + "/ai/proxy", {
      method: "POST",
      headers: { "X-History-Delta": "1" },
      body: JSON.stringify({ messages: [], history_base: { id: "inconnu", count: 2 } }),
    });
    expect(res.status).toBe(409);
  });
});
