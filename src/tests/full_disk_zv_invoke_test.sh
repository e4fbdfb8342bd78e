#!/bin/sh
# Writes a caller asked to be durable answer the disk's failure with its cause, on a full tmpfs
# of their own: the scope spool with flushNow and a lifecycle checkpoint.
set -u
tool="$1"
unshare --mount --map-root-user true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home/.kelvra" "$tmp/data"
cat > "$tmp/inside.sh" <<'INSIDE'
set -u
tool="$1"
tmp="$2"
mount -t tmpfs -o size=64k tmpfs "$tmp/home/.kelvra" || exit 77
mount -t tmpfs -o size=64k tmpfs "$tmp/data" || exit 77
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data"
# The lifecycle state is made while there is room, then the disks are filled.
"$tool" lifecycle_init '{}' > "$tmp/init.out" 2>/dev/null
head -c 1048576 /dev/zero > "$tmp/home/.kelvra/fill" 2>/dev/null
head -c 1048576 /dev/zero > "$tmp/data/fill" 2>/dev/null
"$tool" timing_scope_hist_apply '{"deltas":[{"scope":"s","day":"2026-12-17","buckets":[1,0,0,0,0,0,0,0,0,0,0]}],"flushNow":true}' 2>/dev/null
"$tool" lifecycle_register_checkpoint '{"event":"app_mounted","tsUnixMs":'"$(date +%s%3N)"'}' 2>/dev/null
INSIDE
out=$(unshare --mount --map-root-user sh "$tmp/inside.sh" "$tool" "$tmp")
status=$?
[ $status = 77 ] && { echo "skipped: no tmpfs"; exit 77; }
fail() { echo "FAIL: $*"; printf '%s\n' "$out"; exit 1; }
spool=$(printf '%s\n' "$out" | sed -n 1p)
checkpoint=$(printf '%s\n' "$out" | sed -n 2p)
[ "$spool" = "ERR spool non écrit : No space left on device" ] || fail "flushNow on a full disk answered '$spool'"
case "$checkpoint" in "ERR état lifecycle non écrit : No space left on device"*) ;; *) fail "the checkpoint on a full disk answered '$checkpoint'" ;; esac
echo "durable writes on a full disk: ok"
