// The transcription socket `/ai/transcribe/ws` of the maker-API stand-in, over a small hand-written
// RFC 6455 server (text frames, close, ping; no extensions). It records the query keys in order and
// every record, digests the audio it received and checks the end record's manifest against it, and
// answers scripted message sequences. Failure modes: a refused handshake, a cut before the upgrade,
// a close with a chosen code right after it, a drop after the open, and a final that never comes.
import { createHash } from "node:crypto";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frame(opcode, payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, "utf8");
  let head;
  if (body.length < 126) head = Buffer.from([0x80 | opcode, body.length]);
  else if (body.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  return Buffer.concat([head, body]);
}

const closeFrame = (code, reason = "") => {
  const r = Buffer.from(reason, "utf8");
  const b = Buffer.alloc(2 + r.length);
  b.writeUInt16BE(code, 0);
  r.copy(b, 2);
  return frame(0x8, b);
};

/** Splits client frames out of `buf`; returns the frames and the unread rest. */
function readFrames(buf) {
  const frames = [];
  let pos = 0;
  while (buf.length - pos >= 2) {
    const fin = (buf[pos] & 0x80) !== 0;
    const opcode = buf[pos] & 0x0f;
    const masked = (buf[pos + 1] & 0x80) !== 0;
    let len = buf[pos + 1] & 0x7f;
    let at = pos + 2;
    if (len === 126) {
      if (buf.length < at + 2) break;
      len = buf.readUInt16BE(at);
      at += 2;
    } else if (len === 127) {
      if (buf.length < at + 8) break;
      len = Number(buf.readBigUInt64BE(at));
      at += 8;
    }
    const maskAt = at;
    if (masked) at += 4;
    if (buf.length < at + len) break;
    const payload = Buffer.from(buf.subarray(at, at + len));
    if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskAt + (i & 3)];
    frames.push({ fin, opcode, payload });
    pos = at + len;
  }
  return { frames, rest: buf.subarray(pos) };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Default answers: after "session.update" nothing; after "session.end" the integrity result, the
 * scripted final pieces and "transcription.done".
 */
export function createTranscribeSocket() {
  const sessions = [];
  const scripts = [];
  const sockets = new Set();

  function integrityOf(session, manifest) {
    const server = { chunks: session.appends, bytes: session.bytes, sha256: session.hash.copy().digest("hex") };
    const client = manifest ?? null;
    const ok = !!client && client.chunks === server.chunks && client.bytes === server.bytes && client.sha256 === server.sha256;
    return { ok, client, server, missing_seq: session.missingSeq, duplicate_seq: session.duplicateSeq, mismatches: session.mismatches };
  }

  function handleUpgrade(req, socket, head) {
    const url = new URL(req.url ?? "/", "http://stand-in");
    const script = scripts.length > 0 ? scripts.shift() : {};
    const session = {
      query: [...url.searchParams.entries()],
      records: [],
      appends: 0,
      bytes: 0,
      hash: createHash("sha256"),
      seen: new Set(),
      missingSeq: [],
      duplicateSeq: [],
      mismatches: [],
      manifestOk: null,
      closed: false,
      closeCode: null,
    };
    sessions.push(session);
    sockets.add(socket);
    socket.on("close", () => {
      session.closed = true;
      sockets.delete(socket);
    });
    socket.on("error", () => {});
    if (script.refuse) {
      socket.end(`HTTP/1.1 ${script.refuse} Refused\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    if (script.cut) {
      socket.destroy();
      return;
    }
    const accept = createHash("sha1").update(String(req.headers["sec-websocket-key"]) + GUID).digest("base64");
    const upgrade = `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`;
    if (script.closeAtOnce) {
      // The close goes out with the upgrade, before the client has read a record of ours.
      socket.write(Buffer.concat([Buffer.from(upgrade), closeFrame(script.closeAtOnce)]));
      session.closeCode = script.closeAtOnce;
      socket.end();
      return;
    }
    socket.write(upgrade);
    const send = (msg) => {
      if (!socket.destroyed) socket.write(frame(0x1, typeof msg === "string" ? msg : JSON.stringify(msg)));
    };
    const play = async (steps) => {
      for (const step of steps ?? []) {
        if (step && typeof step === "object" && "delayMs" in step && Object.keys(step).length === 1) await sleep(step.delayMs);
        else send(step);
      }
    };
    session.send = send;
    session.drop = () => socket.destroy();

    const onRecord = async (rec) => {
      session.records.push(rec);
      if (rec.type === "session.update") {
        if (script.dropAfterOpen) return void socket.destroy();
        await play(script.onSession);
      } else if (rec.type === "input_audio_buffer.append") {
        const audio = Buffer.from(String(rec.audio ?? ""), "base64");
        if (session.seen.has(rec.seq)) session.duplicateSeq.push(rec.seq);
        else if (rec.seq !== session.appends) session.missingSeq.push(session.appends);
        session.seen.add(rec.seq);
        if (createHash("sha256").update(audio).digest("hex") !== rec.sha256 || audio.length !== rec.bytes) session.mismatches.push(rec.seq);
        session.appends += 1;
        session.bytes += audio.length;
        session.hash.update(audio);
        if (session.appends === 1) await play(script.onFirstAppend);
      } else if (rec.type === "session.end") {
        const integrity = integrityOf(session, rec.audio_integrity);
        session.manifestOk = integrity.ok;
        if (script.noFinal) return;
        await play([{ type: "audio.integrity.result", ...integrity }]);
        await play(script.onEnd ?? []);
        await play([{ type: "transcription.done", srv_marks: script.srvMarks ?? { provider_call: 0, provider_done: 0, response_ready: 0 } }]);
        if (script.closeAfterDone !== false) {
          socket.write(closeFrame(1000));
          socket.end();
        }
      }
    };

    let buffered = head && head.length ? Buffer.from(head) : Buffer.alloc(0);
    let pieces = [];
    let chain = Promise.resolve();
    socket.on("data", (data) => {
      buffered = Buffer.concat([buffered, data]);
      const { frames, rest } = readFrames(buffered);
      buffered = Buffer.from(rest);
      for (const f of frames) {
        if (f.opcode === 0x8) {
          session.closeCode = f.payload.length >= 2 ? f.payload.readUInt16BE(0) : 1005;
          if (!socket.destroyed) socket.end(closeFrame(session.closeCode === 1005 ? 1000 : session.closeCode));
          continue;
        }
        if (f.opcode === 0x9) {
          socket.write(frame(0xa, f.payload));
          continue;
        }
        if (f.opcode === 0x1 || f.opcode === 0x0) {
          pieces.push(f.payload);
          if (!f.fin) continue;
          const text = Buffer.concat(pieces).toString("utf8");
          pieces = [];
          let rec;
          try {
            rec = JSON.parse(text);
          } catch {
            rec = { unparsable: text };
          }
          chain = chain.then(() => onRecord(rec)).catch(() => {});
        }
      }
    });
  }

  return {
    handleUpgrade,
    sessions,
    /** Scripts the next connection. */
    script(next) {
      scripts.push(next);
    },
    /** The digest of every append's audio of one session, in arrival order. */
    receivedSha256: (session) => session.hash.copy().digest("hex"),
    /** Forgets the recorded sessions and the scripts not yet used. */
    reset() {
      sessions.length = 0;
      scripts.length = 0;
    },
    closeAll() {
      for (const s of sockets) s.destroy();
    },
  };
}
