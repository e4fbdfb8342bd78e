#!/bin/sh
# Staging an update through the product's own command table, against the update storage
# stand-in and its key made for this run, with a temporary home and runtime folder.
set -u
tool="$1"
src="$2"
tmp=$(mktemp -d)
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

node "$src/tests/standins/update-storage/server.mjs" --port 0 --record "$tmp/installer-args" > "$tmp/storage.out" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do
    grep -q '"pubkey"' "$tmp/storage.out" 2>/dev/null && break
    sleep 0.1
done
field() { node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8").split("\n")[0])[process.argv[2]])' "$tmp/storage.out" "$1"; }
url=$(field url) || fail "the update storage stand-in did not start"
mkdir -p "$tmp/.kelvra" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
export ZENTROVA_TEST_UPDATE_STORAGE="$url" ZENTROVA_TEST_UPDATE_PUBKEY="$(field pubkey)"

state() { node -e 'fetch(process.argv[1] + "/__standin/state", { method: "POST", body: process.argv[2] }).then((r) => r.text())' "$url" "$1" > /dev/null; }
requests() { node -e 'fetch(process.argv[1] + "/__standin/requests").then((r) => r.text()).then(console.log)' "$url"; }
run() { "$tool" "$1" "$2" 2>/dev/null; }
expect() {
    out=$(run "$1" "$2")
    [ "$out" = "$3" ] || fail "$1 $2 printed '$out', not '$3'"
}
staged() { ls "$tmp/run/"*-update/"Zentrova-update-$1-setup" 2>/dev/null; }

run win_update_stage '{"dev":false}' | grep -q "not found" && fail "win_update_stage is not bound"
run win_update_stage '{}' | grep -q '^ERR invalid args `dev` for command `win_update_stage`' || fail "a staging without dev was not refused"

# Nothing newer: null, whether the storage has no release or an older one.
state '{"scenario":"no-update"}'
expect win_update_stage '{"dev":false}' 'null'
state '{"scenario":"good","version":"1.0.0"}'
expect win_update_stage '{"dev":false}' 'null'

# A newer release is verified and staged in the private folder, owner-only.
state '{"scenario":"good","version":"99.0.0"}'
expect win_update_stage '{"dev":false}' '{"version":"99.0.0","currentVersion":"1.0.663","body":"Notes de version"}'
file=$(staged 99.0.0) || fail "no staged installer"
[ "$(stat -c %a "$(dirname "$file")")" = 700 ] || fail "the staging folder is not 0700"
[ "$(stat -c %a "$file")" = 700 ] || fail "the staged installer is not 0700"
grep -q "installer-args" "$file" || fail "the staged installer is not the downloaded one"

# Refusals write no file.
state '{"scenario":"bad-signature","version":"99.0.1"}'
expect win_update_stage '{"dev":false}' 'ERR download: signature verification failed'
[ -z "$(staged 99.0.1)" ] || fail "a badly signed installer was written"
state '{"scenario":"missing-asset","version":"99.0.2"}'
expect win_update_stage '{"dev":false}' 'ERR download: Download request failed with status: 404'
state '{"scenario":"good","version":"99.0.3+a/../../b"}'
expect win_update_stage '{"dev":false}' 'ERR download: version de manifeste invalide'

[ -z "$(ls "$tmp/run/"*-update | grep -v 'Zentrova-update-99.0.0-setup')" ] || fail "a refused staging left a file"

# The signed comment must name the installer and the version announced: an older release with
# its own true signature, or a signature made for another file, is not staged.
state '{"scenario":"older-signed","version":"99.0.4"}'
expect win_update_stage '{"dev":false}' 'ERR download: the signature names another version than 99.0.4'
state '{"scenario":"other-file","version":"99.0.5"}'
expect win_update_stage '{"dev":false}' "ERR download: the signature names another file than the installer \`Zentrova-Desktop_99.0.5_$(uname -m | sed 's/arm64/aarch64/').AppImage\`"
[ -z "$(staged 99.0.4)$(staged 99.0.5)" ] || fail "an installer signed for another release was written"

# Versions by the release rule: a pre-release is no update, zero-padded or four-number forms
# are no versions, whatever their numbers.
state '{"scenario":"good","version":"1.0.664-rc1"}'
expect win_update_stage '{"dev":false}' 'null'
for v in 01.0.664 1.0.664.1; do
    state "{\"scenario\":\"good\",\"version\":\"$v\"}"
    expect win_update_stage '{"dev":false}' "ERR check: the update manifest's version \`$v\` is not a version"
done
state '{"scenario":"good","version":"1.0.664"}'
expect win_update_stage '{"dev":false}' '{"version":"1.0.664","currentVersion":"1.0.663","body":"Notes de version"}'

# The dev key: required for `dev`, sent only then.
state '{"scenario":"good","version":"99.0.0","requireKey":"zk_dev"}'
before=$(requests)
expect win_update_stage '{"dev":true}' "ERR Pas de clé API dans ~/.kelvra/desktop_api_key — auto-update dev inactif."
[ "$(requests)" = "$before" ] || fail "a staging without its key made a request"
printf 'zk_dev\n' > "$tmp/.kelvra/desktop_api_key"
expect win_update_stage '{"dev":true}' '{"version":"99.0.0","currentVersion":"1.0.663","body":"Notes de version"}'
requests | grep -q '"authorization":"Bearer zk_dev"' || fail "the dev key was not sent"
expect win_update_stage '{"dev":false}' 'ERR check: the update manifest answered status 401'

# Each zv-invoke is a process of its own: nothing is staged in this one.
expect win_update_install '{}' "ERR Aucun installeur staged — appeler win_update_stage d'abord."
[ ! -e "$tmp/installer-args" ] || fail "an installer ran"
echo "update staging through zv-invoke: ok"
