#!/bin/sh
# The image key store, image generation and the Apple-store commands through the product's own
# table, against the loopback image stand-in, with a temporary home and configuration folder.
set -u
tool="$1"
src="$2"
tmp=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

node "$src/tests/standins/images/server.mjs" --port 0 > "$tmp/images.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
    port=$(grep -o '"port":[0-9]*' "$tmp/images.out" 2>/dev/null | head -n 1 | cut -d: -f2)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "image stand-in did not start"
endpoint="http://127.0.0.1:$port/v1/images/generations"

mkdir -p "$tmp/home"
unset APPDATA KELVRA_IMAGE_KEY_TEST_NAMESPACE
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
folder="$tmp/config/K.Elvra"
# "@file" names a JSON file whose text is the call's arguments.
run() {
    args="$2"
    case "$args" in @*) args=$(cat "${args#@}") ;; esac
    "$tool" "$1" "$args" 2>>"$tmp/log"
}
expect() {
    out=$(run "$1" "$2")
    [ "$out" = "$3" ] || fail "$1 $2 printed '$out', not '$3'"
}
NOT_SHOWN=". La clé n’a pas été affichée ni journalisée."
absent='{"key_present":false,"key_preview":null,"storage":"Fichier chiffré (AES-256-GCM)"}'
secret="sk-stand-in-SECRET-7f3a9"

expect image_generation_key_status '{}' "$absent"
expect image_generation_key_clear '{}' "$absent"
[ -e "$folder" ] && fail "a status or a clear made the folder"
printf '{"key":"  1234567 \\n"}' > "$tmp/short.json"
expect image_generation_key_write "@$tmp/short.json" "ERR Clé invalide : longueur attendue entre 8 et 4096 caractères."
printf '{"key":"  %s \\n"}' "$secret" > "$tmp/key.json"
expect image_generation_key_write "@$tmp/key.json" '{"key_present":true,"key_preview":"sk••••••a9","storage":"Fichier chiffré (AES-256-GCM)"}'
[ -f "$folder/image-generation.dpapi" ] || fail "no sealed file"
[ -f "$folder/image-generation.key" ] || fail "no key file beside it"
[ "$(stat -c %a "$folder")" = 700 ] || fail "folder mode $(stat -c %a "$folder")"
[ "$(stat -c %a "$folder/image-generation.dpapi")" = 600 ] || fail "sealed file mode"
[ "$(stat -c %a "$folder/image-generation.key")" = 600 ] || fail "key file mode"
grep -q "$secret" "$folder/image-generation.dpapi" && fail "the key is stored in the clear"

# The stored key reaches the provider, and only there.
out=$(run image_generate "{\"endpoint\":\" $endpoint \",\"model\":\" gpt-image-1-mini \",\"prompt\":\"un chat\",\"size\":\"1024x1024\",\"quality\":\"low\",\"n\":1}")
printf '%s' "$out" | grep -q '^{"data":"iVBOR.*","media_type":"image/png","provider":"127.0.0.1","model":"gpt-image-1-mini"}$' || fail "image_generate printed '$out'"
grep -q "\"authorization\":\"Bearer $secret\"" "$tmp/images.out" || fail "the provider did not get the key"
grep -q '"body":{"model":"gpt-image-1-mini","prompt":"un chat","size":"1024x1024","quality":"low","n":1}' "$tmp/images.out" || fail "request body"

gen() {
    printf '{"endpoint":"%s","model":"%s","prompt":"%s","size":"%s","quality":"%s"}' "$1" "$2" "${3:-p}" "${4:-1024x1024}" "${5:-low}" > "$tmp/args.json"
    run image_generate "@$tmp/args.json"
}
check() {
    out=$(gen "$@")
    [ "$out" = "ERR $expected" ] || fail "image_generate $* printed '$out', not 'ERR $expected'"
}
expected="Le fournisseur image a refusé la requête (HTTP 401) · invalid_api_key : Incorrect API key provided: check it.. Vérifie la clé, le modèle et ton crédit."
check "$endpoint" unauthorized
expected="Le fournisseur image a refusé la requête (HTTP 500). Vérifie la clé, le modèle et ton crédit."
check "$endpoint" plain-500
expected="Le fournisseur n’a renvoyé aucune image base64 compatible."
check "$endpoint" url-only
expected="Image base64 fournisseur invalide."
check "$endpoint" bad-b64
expected="Réponse fournisseur invalide ou incompatible."
check "$endpoint" not-json
expected="Image refusée : taille supérieure à 20 Mo."
check "$endpoint" over
out=$(gen "$endpoint" max)
printf '%s' "$out" | grep -q '"provider":"127.0.0.1","model":"max"}$' || fail "an image of exactly 20 MiB was refused: $(printf '%s' "$out" | cut -c1-200)"
expected="Le fournisseur image est injoignable."
check "http://127.0.0.1:1/v1/images/generations" m

# Endpoints, then the argument bounds, all refused before anything is sent.
before=$(wc -l < "$tmp/images.out")
https="L’endpoint doit utiliser HTTPS ; HTTP est accepté uniquement en loopback."
extras="L’endpoint ne doit contenir ni identifiants, ni query string, ni fragment."
for row in \
    "http://192.168.1.10/v1/images/generations|$https" \
    "http://127.0.0.2/x|$https" \
    "ftp://127.0.0.1/x|$https" \
    "file:///tmp/x|$https" \
    "notaurl|URL du fournisseur invalide." \
    "https://|URL du fournisseur invalide." \
    "https://api.example/v1?x=1|$extras" \
    "https://api.example/v1?|$extras" \
    "https://api.example/v1#|$extras" \
    "https://user@api.example/v1|$extras" \
    "http://localhost:1/v1?|$extras"; do
    expected="${row#*|}"
    check "${row%%|*}" m
done
for ok in "http://localhost:1/v1" "http://[::1]:1/v1" "HTTP://LOCALHOST:1/v1" "https://127.0.0.1:1/v1"; do
    out=$(gen "$ok" m)
    [ "$out" = "ERR Le fournisseur image est injoignable." ] || fail "$ok was not accepted: '$out'"
done
model201=$(printf 'm%.0s' $(seq 201))
expected="Modèle image invalide."
check "$endpoint" "$model201"
check "$endpoint" "   "
expected="Prompt image vide ou trop long."
check "$endpoint" m "   "
check "$endpoint" m "$(printf 'p%.0s' $(seq 32001))"
expected="Taille image non prise en charge."
check "$endpoint" m p " 1024x1024"
expected="Qualité image non prise en charge."
check "$endpoint" m p 1024x1024 Medium
[ "$(wc -l < "$tmp/images.out")" = "$before" ] || fail "a refused call reached the provider"
out=$(gen "$endpoint" "$(printf 'm%.0s' $(seq 200))" "$(printf 'p%.0s' $(seq 32000))" 1536x1024 high)
printf '%s' "$out" | grep -q '"media_type":"image/png"' || fail "a 200-byte model and a 32,000-byte prompt were refused: '$out'"

# A damaged file gives its cause and the fixed sentence; clear removes it.
printf 'x%.0s' $(seq 40) > "$folder/image-generation.dpapi"
out=$(run image_generation_key_status '{}')
case "$out" in "ERR Lecture chiffrée refusée"*"$NOT_SHOWN") ;; *) fail "damaged file gave '$out'" ;; esac
out=$(gen "$endpoint" m)
case "$out" in "ERR Lecture chiffrée refusée"*"$NOT_SHOWN") ;; *) fail "image_generate with a damaged file gave '$out'" ;; esac
expect image_generation_key_clear '{}' "$absent"
[ -e "$folder/image-generation.dpapi" ] && fail "clear left the file"
expected="Configure d’abord ta clé API dans Réglages → Chat & IA → Génération d’images."
check "$endpoint" m

# A key file of the wrong length: after the clear, the next write sets it aside and works.
printf 'k%.0s' $(seq 9) > "$folder/image-generation.key"
expect image_generation_key_write "@$tmp/key.json" '{"key_present":true,"key_preview":"sk••••••a9","storage":"Fichier chiffré (AES-256-GCM)"}'
expect image_generation_key_status '{}' '{"key_present":true,"key_preview":"sk••••••a9","storage":"Fichier chiffré (AES-256-GCM)"}'
[ "$(wc -c < "$folder/image-generation.key")" = 32 ] || fail "the damaged key was not replaced"
aside=$(cat "$folder"/image-generation.key.damaged-* 2>/dev/null)
[ "$aside" = "kkkkkkkkk" ] || fail "the damaged key was not set aside: '$aside'"
expect image_generation_key_clear '{}' "$absent"

# The test namespace keeps its own file; APPDATA, when set, is the folder's parent.
KELVRA_IMAGE_KEY_TEST_NAMESPACE="a b/c" run image_generation_key_write "@$tmp/key.json" > /dev/null
[ -f "$folder/image-generation-test-a-b-c.dpapi" ] || fail "namespaced file name"
[ -e "$folder/image-generation.dpapi" ] && fail "the namespace touched the real file"
KELVRA_IMAGE_KEY_TEST_NAMESPACE="" run image_generation_key_write "@$tmp/key.json" > /dev/null
[ -f "$folder/image-generation-test-fixture.dpapi" ] || fail "empty namespace file name"
APPDATA="$tmp/appdata" run image_generation_key_write "@$tmp/key.json" > /dev/null
[ -f "$tmp/appdata/K.Elvra/image-generation.dpapi" ] || fail "APPDATA folder"

# The Apple stores' commands read their arguments, then refuse.
macos="ERR Calendrier, Rappels, Contacts, Notes et Mail Apple : macOS seulement"
[ "$(printf '%s' "${macos#ERR }" | wc -c)" = 68 ] || fail "the refusal is not 68 bytes"
expect apple_calendar_access '{"request":true,"entity":"reminder"}' "$macos"
expect apple_calendar_add '{"events":[{"title":"a","start":1,"end":2}]}' "$macos"
expect apple_calendar_list '{"from":1,"to":2,"entity":"event","done":false,"calendar":null}' "$macos"
expect apple_calendar_delete '{"ids":["x"],"entity":"reminder"}' "$macos"
expect apple_contacts_search '{"query":"","request":false}' "$macos"
expect apple_notes '{"action":"search","arg":"x"}' "$macos"
expect apple_mail_draft '{"to":["a@b.c"],"cc":[],"subject":"s","body":"b","attachments":[]}' "$macos"
out=$(run apple_notes '{"action":"search"}')
case "$out" in "ERR "*"arg"*) ;; *) fail "apple_notes without arg printed '$out'" ;; esac

grep -q "$secret" "$tmp/log" && fail "the key is in the log"
grep -rq "$secret" "$tmp/data" 2>/dev/null && fail "the key is in the data folder"
echo "image key, image generation and Apple-store commands through zv-invoke: ok"
