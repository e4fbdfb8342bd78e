import { describe, expect, it } from "vitest";
import { addGlossaryTerms, formatModelSize, parseGlossary, probeVerdict, progressFraction, progressText, readDownloadProgress, sttLocalErrorCode } from "./dictation";
import { connectionSummary, dbTestArgs, emptyDbForm, testedLine } from "./connections";
import { readZdrReply, zdrErrorText } from "./privacy";
import { bubblePosition, bubbleWidth } from "./infoBubble";

describe("the dictation vocabulary", () => {
  it("splits on commas, semicolons and new lines, keeps case, drops repeats", () => {
    expect(addGlossaryTerms([], "Velmora, Kelvra; Velmora")).toEqual(["Velmora", "Kelvra"]);
    expect(addGlossaryTerms(["Velmora"], " Zentrova \n velmora ;; ")).toEqual(["Velmora", "Zentrova", "velmora"]);
    expect(parseGlossary(null)).toEqual([]);
  });

  it("refuses the 101st term", () => {
    const hundred = Array.from({ length: 100 }, (_, i) => `t${i}`);
    expect(addGlossaryTerms(hundred, "un de plus")).toHaveLength(100);
    expect(addGlossaryTerms(hundred.slice(1), "a, b")).toEqual([...hundred.slice(1), "a"]);
  });
});

describe("the local model's download", () => {
  // The helper counts files from 0: this is the second of three.
  const full = { file: "model.bin", file_index: 1, file_count: 3, file_received: 50, file_total: 100, overall_received: 300, overall_total: 1200, attempt: 2 };

  it("ignores a payload missing a required number and defaults the attempt to 1", () => {
    const { overall_received: _, ...noOverall } = full;
    expect(readDownloadProgress(noOverall)).toBeNull();
    expect(readDownloadProgress({ ...full, file_index: "2" })).toBeNull();
    const { attempt: __, ...firstTry } = full;
    expect(readDownloadProgress(firstTry)?.attempt).toBe(1);
  });

  it.each([
    ["overall total known", full, 0.25],
    ["only the file total", { ...full, overall_total: null }, 0.5],
    ["no total at all", { ...full, overall_total: 0, file_total: null }, null],
  ])("takes the fraction from the %s", (_name, payload, fraction) => {
    expect(progressFraction(readDownloadProgress(payload)!)).toBe(fraction);
  });

  it("shows only the parts it knows", () => {
    const MiB = 1024 * 1024;
    const p = readDownloadProgress({ ...full, overall_received: 300 * MiB, overall_total: 1200 * MiB })!;
    expect(progressText(p)).toBe("300.0 Mo / 1.17 Go · fichier 2/3 · nouvelle tentative (2) · 25 %");
    expect(progressText(readDownloadProgress({ ...full, file_count: 1, attempt: 1, overall_total: null, file_total: null, file_received: 0 })!)).toBe("—");
    const second = readDownloadProgress({ ...full, overall_received: 300 * MiB, overall_total: 670 * MiB })!;
    expect(progressText(second)).toBe("300.0 Mo / 670.0 Mo · fichier 2/3 · nouvelle tentative (2) · 45 %");
    expect(progressText(null)).toBe("Préparation…");
  });

  it.each([
    [0, "—"],
    [-5, "—"],
    [1024 * 1024 * 1.25, "1.3 Mo"],
    [1024 * 1024 * 1024 * 1.5, "1.50 Go"],
  ])("sizes %d bytes as %s", (bytes, text) => {
    expect(formatModelSize(bytes)).toBe(text);
  });

  it.each([
    ["Command stt_local_status not found", "stt_local_engine_missing"],
    ["helper stdout closed", "stt_local_engine_missing"],
    ["download_disk: No space left on device (os error 28)", "stt_local_install_disk"],
    ["download_http: status 503", "stt_local_install_http"],
    ["HTTP 404 Not Found", "stt_local_install_http"],
    ["download_network: connection reset by peer", "stt_local_install_network"],
    ["could not connect to host:443", "stt_local_install_network"],
    ["download_truncated: short body", "stt_local_install_network"],
    ["something else", "stt_local_install_failed"],
    // The back end's own texts for a missing or broken helper come first, whatever else they say.
    ["local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local next to Zentrova", "stt_local_engine_missing"],
    ["local-stt helper not found at ZENTROVA_STT_LOCAL_BIN=/opt/stt", "stt_local_engine_missing"],
    ["spawn /opt/zentrova/zentrova-stt-local: Permission denied (os error 13)", "stt_local_engine_missing"],
    ["helper stdin unavailable", "stt_local_engine_missing"],
    ["write helper stdin: Broken pipe (os error 32)", "stt_local_engine_missing"],
    ["read helper stdout: stream did not contain valid UTF-8", "stt_local_engine_missing"],
    ["helper closed stdout", "stt_local_engine_missing"],
    ["Command stt_local_download not found", "stt_local_engine_missing"],
    // A spawn of another program is not a missing engine.
    ["spawn /tmp/other: Permission denied (os error 13)", "stt_local_install_disk"],
    // The helper's codes before the words of their messages.
    ["download_http: no space left in the proxy cache", "stt_local_install_http"],
    ["download_network: permission denied by the proxy", "stt_local_install_network"],
    ["download_disk: connection to the disk timed out", "stt_local_install_disk"],
    ["download_truncated: HTTP 500 after 12 Mo", "stt_local_install_network"],
    // Then disk, HTTP and network words, in that order.
    ["io: espace insuffisant sur le disque", "stt_local_install_disk"],
    ["mkdir /home/u/.kelvra/stt: Read-only file system", "stt_local_install_disk"],
    ["write failed: os error 28 (network share)", "stt_local_install_disk"],
    ["status code: 403 while connecting", "stt_local_install_http"],
    ["HTTP/1.1 502 Bad Gateway (timeout upstream)", "stt_local_install_http"],
    ["HTTP 200 then 404", "stt_local_install_failed"],
    ["dns error: failed to lookup address", "stt_local_install_network"],
    ["TLS handshake: certificate expired", "stt_local_install_network"],
    ["connexion perdue", "stt_local_install_network"],
  ])("reads %j as %s", (text, code) => {
    expect(sttLocalErrorCode(text)).toBe(code);
  });
});

describe("the microphone probe", () => {
  it.each([
    [{ ok: true, peak: 0.005 }, "Capture OK, mais silence — parle pendant le test pour vérifier le son."],
    [{ ok: true, peak: 0.2 }, "Micro OK — son capté sur ce périphérique."],
    [{ ok: false, peak: 0 }, "Aucun flux audio : micro occupé, muet ou indisponible."],
  ])("gives its verdict for %j", (report, verdict) => {
    expect(probeVerdict(report).verdict).toBe(verdict);
  });

  it("names the device when known", () => {
    expect(probeVerdict({ ok: true, peak: 1, device: "Micro USB", sample_rate: 48000, channels: 1 }).device).toBe("Périphérique : Micro USB · 48000 Hz · 1 canal(aux)");
  });
});

describe("the database connections", () => {
  it("sends the name trimmed and lower-cased as the id, an empty password as null", () => {
    const args = dbTestArgs({ ...emptyDbForm(), name: "  Ventes ", host: "db.local", database: "crm", user: "lea" });
    expect(args).toEqual({ id: "ventes", conn: { kind: "postgres", host: "db.local", port: 5432, database: "crm", user: "lea", tls: "verify", password: null } });
    expect(dbTestArgs({ ...emptyDbForm(), name: "x", password: "s3cret" }).conn.password).toBe("s3cret");
  });

  it("summarises a row and a test", () => {
    expect(connectionSummary({ id: "v", kind: "postgres", host: "h", port: 5433, database: "d", user: "u", tls: "require" })).toBe("u@h:5433/d · TLS non vérifié");
    expect(connectionSummary({ id: "w", kind: "databricks", host: "dbc.cloud", port: 443, database: "abc", user: "", tls: "verify" })).toBe("Databricks · dbc.cloud · entrepôt abc");
    const tested = { server: "PostgreSQL 16.2", user: "u", database: "d", ms: 12, read_only: true };
    expect(testedLine(tested)).toBe("✓ PostgreSQL 16.2 · u@d · 12 ms");
    expect(testedLine({ ...tested, read_only: false })).toBe("✓ PostgreSQL 16.2 · u@d · 12 ms · ⚠ session non lecture seule");
    expect(testedLine({ ...tested, server: "Databricks SQL", read_only: false })).toBe("✓ Databricks SQL · u@d · 12 ms · ⚠ droits du compte : SELECT seul conseillé");
    expect(testedLine({ ...tested, read_only: false, privileges: ["superuser", "pg_signal_backend"] })).toBe(
      "✓ PostgreSQL 16.2 · u@d · 12 ms · ⚠ rôle privilégié (superuser, pg_signal_backend) : pas en lecture seule de fait, l'agent n'y lit qu'après accord",
    );
    expect(testedLine({ ...tested, privileges: [] })).toBe("✓ PostgreSQL 16.2 · u@d · 12 ms");
    // A foreign-data mapping alone holds back only what reads through it; the server's note follows.
    expect(testedLine({ ...tested, read_only: true, privileges: ["postgres_fdw"], note: "vues avec les droits du rôle" })).toBe(
      "✓ PostgreSQL 16.2 · u@d · 12 ms · ⚠ rôle privilégié (postgres_fdw) : pas en lecture seule de fait, l'agent n'y lit les tables postgres_fdw qu'après accord · ℹ vues avec les droits du rôle",
    );
    expect(connectionSummary({ id: "v", kind: "postgres", host: "h", port: 5433, database: "d", user: "u", tls: "require", privileged_confirmed: true })).toBe(
      "u@h:5433/d · TLS non vérifié · rôle privilégié autorisé",
    );
  });
});

describe("zero retention replies", () => {
  it("reads the state only from a boolean mode_zdr", () => {
    expect(readZdrReply({ mode_zdr: true, mode_zdr_eligible: false })).toEqual({ on: true, eligible: false });
    expect(readZdrReply({ mode_zdr: "true" })).toBeNull();
  });

  it.each([
    [{ detail: "Compte suspendu" }, 403, "Compte suspendu"],
    [{ detail: { message: "Non autorisé" } }, 401, "Non autorisé"],
    [null, 502, "PATCH /ai/privacy : HTTP 502"],
  ])("words the failure of %j", (body, status, text) => {
    expect(zdrErrorText(body, status)).toBe(text);
  });
});

describe("the info bubble's place", () => {
  const viewport = { width: 800, height: 600 };
  const bubble = { width: 300, height: 100 };
  it.each([
    ["under the button, right-aligned", { left: 500, top: 100, right: 520, bottom: 120 }, { left: 220, top: 124 }],
    ["kept 8 px inside on the left", { left: 10, top: 100, right: 30, bottom: 120 }, { left: 8, top: 124 }],
    ["above when the bottom would overflow", { left: 500, top: 520, right: 520, bottom: 540 }, { left: 220, top: 416 }],
  ])("stands %s", (_name, button, place) => {
    expect(bubblePosition(button, bubble, viewport)).toEqual(place);
  });

  it("is never wider than the window minus 16 px", () => {
    expect([bubbleWidth(1200), bubbleWidth(200)]).toEqual([300, 184]);
  });
});
