#!/bin/sh
# The panic and native-crash records through the product's own command table.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data"
unset APPDATA
data="$tmp/data/com.kelvra.zentrova-desktop"
fail() { echo "FAIL: $*"; exit 1; }
expect() {
    out=$("$tool" "$1" '{}' 2>/dev/null)
    [ "$out" = "$2" ] || fail "$1 printed '$out', wanted '$2'"
}
expect flush_pending_panics '[]'
expect flush_pending_native_crashes '[]'
mkdir -p "$data/pending_panics" "$data/pending_native_crashes"
printf 'coupé en pleine écriture' > "$data/pending_panics/panic_1_0.json"
expect flush_pending_panics '[{"message":"corrupted panic file","raw":"coupé en pleine écriture"}]'
[ -e "$data/pending_panics/panic_1_0.json" ] && fail "the corrupted record was kept"
expect flush_pending_panics '[]'
printf '{"signal":"SIGSEGV"}' > "$data/pending_native_crashes/b.json"
printf '{"exception":"boom"}' > "$data/pending_native_crashes/a.json"
printf '{}' > "$data/pending_native_crashes/c.JSON"
expect flush_pending_native_crashes '[{"exception":"boom"},{"signal":"SIGSEGV"}]'
[ -e "$data/pending_native_crashes/c.JSON" ] || fail "c.JSON was removed"
case "$("$tool" telemetry_os_info '{}')" in '{"arch":"'*'","os":"linux","os_version":""}') ;; *) fail "telemetry_os_info" ;; esac
echo "crash records through zv-invoke: ok"
