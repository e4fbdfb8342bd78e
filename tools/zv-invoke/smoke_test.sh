#!/bin/sh
# zv-invoke answers a known command with its JSON and an unknown one with ERR and exit code 1.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data"
unset APPDATA
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tool" js_boot_probe) || fail "js_boot_probe exited $?"
[ "$out" = "0" ] || fail "js_boot_probe printed '$out'"

out=$("$tool" runtime_app_identity '{}') || fail "runtime_app_identity exited $?"
case "$out" in '{"version":"zvd_'*'","git_sha":"'*'","pid":'[0-9]*'}') ;; *) fail "identity printed '$out'" ;; esac

out=$("$tool" Js_boot_probe); rc=$?
[ $rc -eq 1 ] || fail "unknown name exited $rc"
[ "$out" = "ERR Command Js_boot_probe not found" ] || fail "unknown name printed '$out'"

printf '%%PDF' > "$tmp/raw.bin"
out=$("$tool" webview_take_recovery_flag "@$tmp/raw.bin") || fail "raw body exited $?"
[ "$out" = "false" ] || fail "recovery flag printed '$out'"
# A command that logs a warning (an index of an older schema is dropped) still prints only its
# answer on standard output, so that the output reads as JSON.
conv="$tmp/data/com.kelvra.zentrova-desktop/conversations"
mkdir -p "$conv"
sqlite3 "$conv/search_index.sqlite3" "CREATE TABLE messages_fts(x);" || fail "sqlite3 failed"
out=$("$tool" conv_search '{"query":"x"}' 2>"$tmp/err.txt") || fail "conv_search exited $?"
grep -q "schéma antérieur" "$tmp/err.txt" || fail "the warning did not reach standard error: $(cat "$tmp/err.txt")"
printf '%s' "$out" | node -e 'JSON.parse(require("fs").readFileSync(0, "utf8"))' || fail "standard output is not JSON: '$out'"
# A command that made a per-run folder removes it when the tool ends.
mkdir -p "$tmp/t" "$tmp/p"
out=$(env -u XDG_RUNTIME_DIR TMPDIR="$tmp/t" "$tool" exec_bash '{"args":{"command":"echo hi","project_path":"'"$tmp/p"'"}}') \
  || fail "exec_bash exited $?: $out"
case "$out" in *'"stdout":"hi\n"'*) ;; *) fail "exec_bash printed '$out'" ;; esac
left=$(ls "$tmp/t")
[ -z "$left" ] || fail "left behind in the temporary folder: $left"
# As in the application, a confined command does not read the data folder (the invoke key and
# endpoint of a running app), while it reads its project.
data="$tmp/data/com.kelvra.zentrova-desktop"
printf '{"port": 1, "key": "RUNNING-APP-KEY"}' > "$data/shell-endpoint.json"
echo project-file > "$tmp/p/readme"
out=$(env -u XDG_RUNTIME_DIR TMPDIR="$tmp/t" "$tool" exec_bash '{"args":{"command":"cat readme; cat '"$data"'/shell-endpoint.json","project_path":"'"$tmp/p"'"}}')
case "$out" in *'"sandboxUsed":false'*|*'"sandbox_used":false'*) echo "zv-invoke smoke: no sandbox here, data folder check skipped" ;;
  *RUNNING-APP-KEY*) fail "a confined command read the data folder: $out" ;;
  *project-file*) ;;
  *) fail "the confined command did not read its project: $out" ;;
esac
echo "zv-invoke smoke: ok"
