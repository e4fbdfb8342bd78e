#!/bin/sh
# The journals through the product's own command table, one zv-invoke per call, on a temporary
# data folder and home.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data"
unset APPDATA
fail() { echo "FAIL: $*"; exit 1; }
expect() {
    out=$("$tool" "$1" "$2" 2>/dev/null)
    case "$out" in "$3"*) ;; *) fail "$1 $2 printed '$out'" ;; esac
}
ev='{"timestamp_utc":"2026-05-10T08:30:00.123Z","correlation_id":"net-1","phase":"attempt","transport":"web-fetch","feature":"dictee","origin":"wss://api.example"}'

expect network_audit_append_batch "{\"events\":[$ev]}" 'null'
expect network_audit_snapshot '{}' '{"events":[{"timestamp_utc":"2026-05-10T08:30:00.123Z","correlation_id":"net-1",'
expect network_audit_export '{}' '"{\"timestamp_utc\":\"2026-05-10T08:30:00.123Z\",\"correlation_id\":\"net-1\",'
expect network_audit_purge '{}' 'null'
expect network_audit_snapshot '{}' '{"events":[],"retained_max_bytes":2000000,'
expect append_sse_diag '{"entry":{"outcome":"done"}}' 'null'
expect set_sse_diag_last '{"entry":[1,2]}' 'null'
grep -q '^{"app_version":"[^"]*","outcome":"done","ts_server_ms":[0-9]*}$' "$tmp/.kelvra/sse-diag.jsonl" || fail "sse journal"
[ "$(cat "$tmp/.kelvra/sse-diag-last.json")" = "[1,2]" ] || fail "sse last"
echo "journals through zv-invoke: ok"
