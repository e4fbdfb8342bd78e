// Update storage stand-in: version marker, release manifest and installers under
// `{prefix}/desktop/linux/<arch>/`, signed with an Ed25519 key made when the stand-in starts.
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import http from "node:http";
import { pathToFileURL } from "node:url";

const ARCH = process.arch === "arm64" ? "aarch64" : "x86_64";
export const PLATFORM_KEY = `linux-${ARCH}`;

const b64 = (buf) => Buffer.from(buf).toString("base64");

/** A signing key in the key-file form the application reads (base64 of two lines). */
function makeKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const id = randomBytes(8);
  const keyLine = b64(Buffer.concat([Buffer.from("Ed"), id, raw]));
  const pubkey = b64(`untrusted comment: stand-in public key\n${keyLine}\n`);
  /** The release tooling's trusted comment names the signed file, whose name carries the version. */
  function signBytes(bytes, fileName) {
    const digest = createHash("blake2b512").update(bytes).digest();
    const sig = sign(null, digest, privateKey);
    const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${fileName}`;
    const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
    const text = `untrusted comment: signature from stand-in key\n${b64(Buffer.concat([Buffer.from("ED"), id, sig]))}\ntrusted comment: ${comment}\n${b64(global)}\n`;
    return b64(text);
  }
  return { pubkey, signBytes };
}

/** The installer: a script that writes its arguments, one line, to `recordPath`. */
export function installerScript(recordPath) {
  return `#!/bin/sh\nprintf '%s\\n' "$*" > '${recordPath.replace(/'/g, "'\\''")}'\n`;
}

/**
 * The storage's routes, to serve alone or inside another stand-in. `state` is changed by tests:
 * `version` (the manifest's), `marker` (version.txt), `scenario` ("good", "bad-signature",
 * "missing-asset", "no-url", "no-update", "older-signed": an older release with its own true
 * signature announced as this version, "other-file": a signature made for another file),
 * `requireKey` (a key the manifest and installer want as `Authorization: Bearer …`).
 */
export function createUpdateStorage({ prefix = "/releases", recordPath = "/dev/null", origin = () => "" } = {}) {
  const key = makeKey();
  const installer = Buffer.from(installerScript(recordPath));
  const tampered = Buffer.concat([installer, Buffer.from("echo tampered\n")]);
  const state = { version: "99.0.0", marker: "99.0.0", notes: "Notes de version", scenario: "good", requireKey: null };
  const requests = [];
  const base = `${prefix}/desktop/linux/${ARCH}`;

  const fileOf = (version) => `Zentrova-Desktop_${version}_${ARCH}.AppImage`;

  function manifest() {
    const file = state.scenario === "older-signed" ? fileOf("1.0.0") : fileOf(state.version);
    const signed = state.scenario === "other-file" ? `Zentrova-Desktop-Tools_${state.version}_${ARCH}.AppImage` : file;
    const url = `${origin()}${prefix}/files/${state.scenario === "missing-asset" ? "missing" : encodeURIComponent(file)}`;
    // The signature always covers the true installer; "bad-signature" serves another copy.
    const signature = key.signBytes(installer, signed);
    const entry = state.scenario === "no-url" ? { signature } : { url, signature };
    return { version: state.version, notes: state.notes, pub_date: "2026-12-01T00:00:00Z", platforms: { [PLATFORM_KEY]: entry } };
  }

  function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://stand-in");
    if (!url.pathname.startsWith(prefix + "/")) return false;
    requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, accept: req.headers.accept ?? null });
    const cors = { "Access-Control-Allow-Origin": req.headers.origin ?? "*", "Cache-Control": "no-store" };
    const send = (status, body, type = "text/plain") => {
      res.writeHead(status, { ...cors, "Content-Type": type, "Content-Length": Buffer.byteLength(body) });
      res.end(req.method === "HEAD" ? undefined : body);
    };
    const keyed = () => !state.requireKey || req.headers.authorization === `Bearer ${state.requireKey}`;
    if (req.method === "OPTIONS") {
      res.writeHead(204, { ...cors, "Access-Control-Allow-Methods": "GET, HEAD", "Access-Control-Allow-Headers": "*" });
      res.end();
      return true;
    }
    if (url.pathname === `${base}/version.txt`) send(200, state.marker);
    else if (url.pathname === `${base}/latest.json`) {
      if (!keyed()) send(401, "clé requise");
      else if (state.scenario === "no-update") send(204, "");
      else send(200, JSON.stringify(manifest()), "application/json");
    } else if (url.pathname.startsWith(`${prefix}/files/Zentrova-Desktop_`) && url.pathname.endsWith(".AppImage")) {
      if (!keyed()) send(401, "clé requise");
      else send(200, state.scenario === "bad-signature" ? tampered : installer, "application/octet-stream");
    } else send(404, "absent");
    return true;
  }

  return { handle, state, requests, pubkey: key.pubkey, prefix };
}

/** The storage alone on its own port; a JSON body POSTed to `{prefix}/__standin/state` sets the state. */
export async function startUpdateStorage({ port = 0, host = "127.0.0.1", prefix = "/releases", recordPath } = {}) {
  let address = "";
  const storage = createUpdateStorage({ prefix, recordPath, origin: () => address });
  const server = http.createServer((req, res) => {
    if (req.method === "POST" && req.url === `${prefix}/__standin/state`) {
      let body = "";
      req.on("data", (c) => (body += c));
      req.on("end", () => {
        Object.assign(storage.state, JSON.parse(body || "{}"));
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify(storage.state));
      });
      return;
    }
    if (req.method === "GET" && req.url === `${prefix}/__standin/requests`) {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(storage.requests));
      return;
    }
    if (!storage.handle(req, res)) {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(port, host, resolve));
  address = `http://${host}:${server.address().port}`;
  return { ...storage, url: address + prefix, close: () => new Promise((r) => server.close(r)) };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : fallback;
  };
  const storage = await startUpdateStorage({ port: Number(arg("--port", "0")), recordPath: arg("--record", "/dev/null") });
  console.log(JSON.stringify({ url: storage.url, pubkey: storage.pubkey }));
}
