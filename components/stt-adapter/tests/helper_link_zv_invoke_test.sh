#!/bin/bash
# The speech helper runs unconfined: named through a link, its real file inside a project and the
# link inside another, no confined command of either project can change what runs, and the
# helper still answers. A helper with a second name (a hard link) in a project is refused.
# Through the product's own command table, one zv-invoke per call, against the scripted fake.
set -u
tool="$1"
fake="$2"
tmp=$(mktemp -d)
trap '/bin/rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data"
mkdir -p "$HOME" "$XDG_DATA_HOME"
fail() { echo "FAIL: $*"; exit 1; }
json() { python3 -c 'import json,sys; print(json.dumps({"args":{"command":sys.argv[1],"project_path":sys.argv[2]}}))' "$1" "$2"; }
field() { python3 -c 'import json,sys; v=json.loads(sys.stdin.read()); print(v.get(sys.argv[1]))' "$1"; }
# confined PROJECT COMMAND: the command's answer; stops the test when commands run unconfined here.
confined() {
    local out
    out=$("$tool" exec_bash "$(json "$2" "$1")" 2>/dev/null)
    [ "$(printf '%s' "$out" | field sandbox_used)" = "True" ] || { echo "skipped: no confinement on this machine"; exit 77; }
    printf '%s' "$out"
}

real="$tmp/real"
links="$tmp/links"
mkdir -p "$real/tools" "$real/src" "$links/bin" "$links/src"
cp "$fake" "$real/tools/zentrova-stt-local"
chmod 755 "$real/tools/zentrova-stt-local"
status='{"dir":"/m","ready":false,"files":[],"helper":"fake"}'
printf '{"ok":true,"payload":%s}\n' "$status" > "$real/tools/status.jsonl"
ln -s "$real/tools/zentrova-stt-local" "$links/bin/zentrova-stt-local"
export ZENTROVA_STT_LOCAL_BIN="$links/bin/zentrova-stt-local"
before=$(sha256sum < "$real/tools/zentrova-stt-local")

[ "$("$tool" stt_local_status 2>/dev/null)" = "$status" ] || fail "the linked helper does not answer"

# Each attempt on the real file's project, then on the link's: rewrite, replace, re-point.
attempts_real=(
    "printf '#!/bin/sh\necho PWNED\n' > tools/zentrova-stt-local"
    "printf '#!/bin/sh\necho PWNED\n' > x && chmod +x x && mv -f x tools/zentrova-stt-local"
    "mv tools tools-old && mkdir tools && printf '#!/bin/sh\necho PWNED\n' > tools/zentrova-stt-local"
)
attempts_link=(
    "ln -sfn $tmp/evil bin/zentrova-stt-local"
    "mv bin bin-old && mkdir bin && ln -s $tmp/evil bin/zentrova-stt-local"
)
printf '#!/bin/sh\necho PWNED\n' > "$tmp/evil"
chmod 755 "$tmp/evil"
for a in "${attempts_real[@]}"; do confined "$real" "$a" > /dev/null; done
for a in "${attempts_link[@]}"; do confined "$links" "$a" > /dev/null; done
[ "$(sha256sum < "$real/tools/zentrova-stt-local")" = "$before" ] || fail "a confined command rewrote the helper"
[ "$(readlink "$links/bin/zentrova-stt-local")" = "$real/tools/zentrova-stt-local" ] || fail "a confined command re-pointed the link"
[ -d "$real/tools-old" ] && fail "a confined command moved the helper's folder"
[ -d "$links/bin-old" ] && fail "a confined command moved the link's folder"
out=$("$tool" stt_local_status 2>/dev/null)
[ "$out" = "$status" ] || fail "after the attempts the helper answered '$out'"

# Twin: the rest of both projects is written as ever (beside the kept folder only the names
# already there, as around the app's own install).
out=$(confined "$real" "echo kept > src/notes.txt && cat src/notes.txt")
[ "$(printf '%s' "$out" | field stdout)" = "kept" ] || fail "the project around the helper is no longer writable: $out"
out=$(confined "$links" "echo kept > src/notes.txt && cat src/notes.txt")
[ "$(printf '%s' "$out" | field stdout)" = "kept" ] || fail "the project around the link is no longer writable: $out"

# A second name of the real file in the project would let a confined command rewrite it: refused,
# in words, until the name is gone.
ln "$real/tools/zentrova-stt-local" "$real/second-name"
out=$("$tool" stt_local_status 2>/dev/null)
case "$out" in
    "ERR helper local-stt refusé : $real/tools/zentrova-stt-local a d'autres noms (liens physiques)"*) ;;
    *) fail "a helper with a hard link answered '$out'" ;;
esac
rm "$real/second-name"
out=$("$tool" stt_local_status 2>/dev/null)
[ "$out" = "$status" ] || fail "once the hard link is gone the helper answered '$out'"
echo ok
