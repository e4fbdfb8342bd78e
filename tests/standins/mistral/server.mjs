// Mistral's speech endpoint stand-in (Node, no dependencies): POST /v1/audio/speech with a bearer
// key and {model, voice_id, input, response_format: "wav"}; answers {audio_data: <Base64 WAV>}.
// The voice id picks a variant: "rif" (3 decoded bytes), "non-json", "no-audio", "unauthorized"
// (401 with a 401-character body), "slow" (the WAV after 1.5 s); any other id gets the WAV.
// Run: node server.mjs --wav FILE [--port N]; prints {"port": N} once listening, and each
// request as one JSON line {path, authorization, body} on standard output.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const wav = readFileSync(option('--wav'));

function refuse(res, status, text) {
  res.writeHead(status, { 'content-type': 'text/plain' });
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
    if (req.method !== 'POST' || req.url !== '/v1/audio/speech') return refuse(res, 404, 'not found');
    if (!/^Bearer \S+$/.test(req.headers.authorization ?? '')) return refuse(res, 401, 'missing key');
    const wellFormed =
      body && body.model === 'voxtral-mini-tts-2603' && body.response_format === 'wav' && typeof body.voice_id === 'string' && typeof body.input === 'string';
    if (!wellFormed) return refuse(res, 422, 'bad request body');
    const json = (value) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(typeof value === 'string' ? value : JSON.stringify(value));
    };
    switch (body.voice_id) {
      case 'rif':
        return json({ audio_data: Buffer.from('RIF').toString('base64') });
      case 'non-json':
        return json('<html>pas du json</html>');
      case 'no-audio':
        return json({ audio: 'x' });
      case 'unauthorized':
        return refuse(res, 401, 'k'.repeat(401));
      case 'slow':
        return setTimeout(() => json({ audio_data: wav.toString('base64') }), 1500);
      default:
        return json({ audio_data: wav.toString('base64') });
    }
  });
});

server.listen(Number(option('--port') ?? 0), '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
