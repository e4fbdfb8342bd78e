// An image provider stand-in (Node, no dependencies) on loopback: POST /v1/images/generations with
// a bearer key and {model, prompt, size, quality, n}; answers {data: [{b64_json}]}. The model name
// picks a variant: "url-only" (the first datum has only a url, the second has b64_json), "max"
// (an image of exactly 20,971,520 bytes), "over" (one byte more), "unauthorized" (401 with a JSON
// error whose message spans lines), "plain-500" (500 with a text body), "bad-b64", "not-json";
// any other model gets a 1×1 PNG.
// Run: node server.mjs [--port N]; prints {"port": N} once listening, then each request as one
// JSON line {path, method, authorization, body}.
import { createServer } from 'node:http';

const args = process.argv.slice(2);
const at = args.indexOf('--port');
const port = at >= 0 ? Number(args[at + 1]) : 0;

export const PNG_1X1 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const MAX_BYTES = 20_971_520;

function send(res, status, type, text) {
  res.writeHead(status, { 'content-type': type });
  res.end(text);
}

const server = createServer((req, res) => {
  let raw = '';
  req.on('data', (c) => (raw += c));
  req.on('end', () => {
    let body = null;
    try {
      body = JSON.parse(raw);
    } catch {
      /* checked below */
    }
    process.stdout.write(JSON.stringify({ path: req.url, method: req.method, authorization: req.headers.authorization ?? null, body }) + '\n');
    if (req.method !== 'POST' || req.url !== '/v1/images/generations') return send(res, 404, 'text/plain', 'not found');
    if (!/^Bearer \S+$/.test(req.headers.authorization ?? '')) return send(res, 401, 'text/plain', 'missing key');
    if (!body || typeof body.model !== 'string' || typeof body.prompt !== 'string' || body.n !== 1) return send(res, 422, 'text/plain', 'bad body');
    const json = (value) => send(res, 200, 'application/json', JSON.stringify(value));
    switch (body.model) {
      case 'url-only':
        return json({ data: [{ url: 'https://images.example/1.png' }, { b64_json: PNG_1X1 }] });
      case 'max':
        return json({ data: [{ b64_json: Buffer.alloc(MAX_BYTES, 7).toString('base64') }] });
      case 'over':
        return json({ data: [{ b64_json: Buffer.alloc(MAX_BYTES + 1, 7).toString('base64') }] });
      case 'unauthorized':
        return send(res, 401, 'application/json', JSON.stringify({ error: { code: 'invalid_api_key', message: 'Incorrect   API key\n  provided:\n\tcheck it.' } }));
      case 'plain-500':
        return send(res, 500, 'text/plain', 'Internal Server Error');
      case 'bad-b64':
        return json({ data: [{ b64_json: 'abc' }] });
      case 'not-json':
        return send(res, 200, 'text/html', '<html>pas du json</html>');
      default:
        return json({ data: [{ b64_json: PNG_1X1 }] });
    }
  });
});
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
