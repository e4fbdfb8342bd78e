// Local HTTPS stand-in for a Databricks SQL warehouse: POST /api/2.0/sql/statements, checked for
// the seven body members and the bearer token. The answer is chosen by a marker in the statement
// ("scenario=<name>"), or by the statement itself for the listing and the identity probe.
//   node server.mjs --dir <folder> [--token <token>]
// makes a test CA and a certificate for 127.0.0.1 in the folder, listens on a free loopback port,
// writes it to <folder>/port and appends every request to <folder>/requests.jsonl.
import https from "node:https";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const dir = args.dir;
const token = args.token ?? "dapi-test-token";
const MEMBERS = ["statement", "warehouse_id", "wait_timeout", "on_wait_timeout", "disposition", "format", "row_limit"];

function makeCertificates() {
  const run = (...a) => execFileSync("openssl", a, { cwd: dir, stdio: "ignore" });
  run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Databricks stand-in CA", "-keyout", "ca.key", "-out", "ca.crt");
  run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr");
  fs.writeFileSync(path.join(dir, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt");
}

const succeeded = (columns, rows, extra = {}) => ({
  statement_id: "s-1",
  status: { state: "SUCCEEDED" },
  manifest: { schema: { columns: columns.map(([name, type_name], position) => ({ name, type_name, position })) }, truncated: false, ...extra.manifest },
  result: { data_array: rows, ...extra.result },
});

function listing() {
  const rows = [];
  rows.push(["main", "sales", "orders", "MANAGED", "id", "BIGINT", "NO"]);
  rows.push(["main", "sales", "orders", "MANAGED", "label", "STRING", "YES"]);
  rows.push(["main", "sales", "orders_v", "VIEW", "id", "BIGINT", "yes"]);
  rows.push(["main", "sales", "ext", "EXTERNAL", "x", "INT", "YES"]);
  rows.push(["main", "sales", "mv", "MATERIALIZED_VIEW", "x", "INT", "YES"]);
  rows.push(["main", "sales", "fx", "FOREIGN", "x", "INT", "YES"]);
  rows.push([null, "s", "t", null, "c", "DECIMAL(10,2)", "YES"]);
  for (let i = 0; i < 200; i++) rows.push(["other", "fill", `t${String(i).padStart(3, "0")}`, "MANAGED", "id", "INT", "YES"]);
  const columns = ["table_catalog", "table_schema", "table_name", "table_type", "column_name", "full_data_type", "is_nullable"];
  return succeeded(columns.map((c) => [c, "STRING"]), rows);
}

function answer(statement, res) {
  const json = (status, body, type = "application/json") => {
    res.writeHead(status, { "content-type": type });
    res.end(typeof body === "string" ? body : JSON.stringify(body));
  };
  if (statement.startsWith("SELECT c.table_catalog")) return json(200, listing());
  if (statement === "SELECT current_user(), current_catalog()")
    return json(200, succeeded([["current_user()", "STRING"], ["current_catalog()", "STRING"]], [["ana@example.org", "main"]]));
  const scenario = /scenario=([a-z0-9_]+)(?::(\d+))?/.exec(statement);
  switch (scenario?.[1]) {
    case "typed":
      return json(200, succeeded(
        [["i", "INT"], ["d", "DECIMAL"], ["b", "BOOLEAN"], ["s", "STRING"], ["l", "LONG"], ["f", "DOUBLE"]],
        [
          ["00042", "12.50", "TRUE", null, "12345678901234567890", "1234567890.123456"],
          ["-0", "1e400", "true", "x", "+7", "NaN"],
          ["1"],
          ["9223372036854775808", "2.5", "false", "y", "-9223372036854775808", "0.5", "extra"],
        ],
      ));
    case "rows": {
      const n = Number(scenario[2]);
      return json(200, succeeded([["n", "INT"]], Array.from({ length: n }, (_, i) => [String(i + 1)])));
    }
    case "next_chunk":
      return json(200, succeeded([["n", "INT"]], [["1"]], { result: { next_chunk_index: 1 } }));
    case "failed_code":
      return json(200, { status: { state: "FAILED", error: { message: "[TABLE_OR_VIEW_NOT_FOUND] nope", error_code: "BAD_REQUEST" } } });
    case "failed_plain":
      return json(200, { status: { state: "FAILED" } });
    case "running":
      return json(200, { status: { state: "RUNNING" } });
    case "canceled":
      return json(200, { status: { state: "CANCELED" } });
    case "odd_state":
      return json(200, { status: { state: "QUEUED" } });
    case "no_status":
      return json(200, { manifest: {} });
    case "http401":
      return json(401, "Unauthorized", "text/plain");
    case "http403":
      return json(403, { error_code: "PERMISSION_DENIED", message: "Invalid access token." });
    case "http404":
      return json(404, { message: "No warehouse with id w-1" });
    case "inactive":
      return json(400, { error_code: "BAD_REQUEST", message: "Workspace is INACTIVE" });
    case "html500":
      return json(500, `<html><body>${"é".repeat(400)}</body></html>`, "text/html");
    case "latin1":
      res.writeHead(200, { "content-type": "application/json; charset=ISO-8859-1" });
      return res.end(Buffer.from(JSON.stringify(succeeded([["s", "STRING"]], [["caf\u00e9"]])), "latin1"));
    case "cut":
      res.writeHead(200, { "content-type": "application/json", "content-length": "5000" });
      res.write('{"status":{"state":"SUCC');
      return setTimeout(() => res.destroy(), 50);
    case "stall":
      return; // never answers
    case "huge": {
      // 100 MiB of one cell, sent as it is asked for and never held whole.
      const announced = scenario[2] === "1";
      res.writeHead(200, { "content-type": "application/json", ...(announced ? { "content-length": String(100 * 2 ** 20 + 57) } : {}) });
      res.write('{"status":{"state":"SUCCEEDED"},"result":{"data_array":[["');
      const piece = Buffer.alloc(2 ** 20, 0x37);
      let left = 100;
      res.on("close", () => (left = 0));
      const pump = () => {
        while (left > 0) {
          left--;
          if (!res.write(piece)) return res.once("drain", pump);
        }
        if (!res.destroyed) res.end('"]]}}');
      };
      return pump();
    }
    case "long_failure":
      return json(200, { status: { state: "FAILED", error: { message: `The value '${"7".repeat(2 ** 20)}' is out of range`, error_code: "BAD_REQUEST" } } });
    case "failed_value":
      return json(200, { status: { state: "FAILED", error: {
        message: `[CAST_INVALID_INPUT] The value 'value-SECRET-7 x' of the type "STRING" cannot be cast to "INT" because it is malformed. SQLSTATE: 22018`,
        error_code: "CAST_INVALID_INPUT" } } });
    case "long_http400":
      return json(400, { error_code: "BAD_REQUEST", message: `bad ${"7".repeat(2 ** 20)}` });
    default:
      return json(200, succeeded([["n", "INT"]], [["1"]]));
  }
}

fs.mkdirSync(dir, { recursive: true });
makeCertificates();
const server = https.createServer(
  { key: fs.readFileSync(path.join(dir, "server.key")), cert: fs.readFileSync(path.join(dir, "server.crt")) },
  (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      let body = null;
      try { body = JSON.parse(text); } catch {}
      const record = { method: req.method, url: req.url, authorization: req.headers.authorization ?? null, contentType: req.headers["content-type"] ?? null, body };
      fs.appendFileSync(path.join(dir, "requests.jsonl"), JSON.stringify(record) + "\n");
      if (req.method !== "POST" || req.url !== "/api/2.0/sql/statements") return res.writeHead(404).end("no such path");
      if (req.headers.authorization !== `Bearer ${token}`) return res.writeHead(403, { "content-type": "application/json" }).end(JSON.stringify({ message: "bad token" }));
      const keys = body && typeof body === "object" ? Object.keys(body).sort() : [];
      if (keys.join() !== [...MEMBERS].sort().join() || body.wait_timeout !== "20s" || body.on_wait_timeout !== "CANCEL" ||
          body.disposition !== "INLINE" || body.format !== "JSON_ARRAY" || !Number.isInteger(body.row_limit))
        return res.writeHead(422, { "content-type": "application/json" }).end(JSON.stringify({ message: `stand-in: unexpected body ${text}` }));
      answer(body.statement, res);
    });
  },
);
// Written whole, then renamed: a test that sees the file reads the whole port.
server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(path.join(dir, "port.tmp"), String(server.address().port));
  fs.renameSync(path.join(dir, "port.tmp"), path.join(dir, "port"));
});
