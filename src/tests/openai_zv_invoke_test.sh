#!/bin/sh
# The OpenAI account's seven commands through the product's own table, against the OpenAI and
# maker-API stand-ins, with a temporary home and the test build's browser double.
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

# Starts a stand-in on a free port, in this shell so that the cleanup knows its process.
start() {
    node "$src/tests/standins/$1/server.mjs" --port 0 > "$tmp/$1.out" 2>&1 &
    pids="$pids $!"
}
# The address a started stand-in printed.
address() {
    for _ in $(seq 100); do
        url=$(grep -o 'http://[0-9.:]*' "$tmp/$1.out" 2>/dev/null | head -n 1)
        [ -n "$url" ] && { echo "$url"; return 0; }
        sleep 0.1
    done
    return 1
}
start openai
start maker-api
openai=$(address openai) || fail "stand-in openai did not start"
maker=$(address maker-api) || fail "stand-in maker-api did not start"
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")

mkdir -p "$tmp/.kelvra"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" KELVRA_API_URL="$maker"
export ZENTROVA_TEST_OPENAI_AUTH_BASE="$openai" ZENTROVA_TEST_CHATGPT_BASE="$openai"
export ZENTROVA_TEST_LOGIN_BROWSER=follow ZENTROVA_TEST_OPENAI_PORT="$port" ZENTROVA_TEST_LOGIN_WAIT_MS=20000

run() { "$tool" "$1" "$2" 2>/dev/null; }
expect() {
    out=$(run "$1" "$2")
    [ "$out" = "$3" ] || fail "$1 $2 printed '$out', not '$3'"
}
matches() {
    out=$(run "$1" "$2")
    printf '%s' "$out" | grep -Eq "$3" || fail "$1 $2 printed '$out'"
}

usage="{\"force\":true,\"apiKey\":\"zk_test\",\"apiBase\":\"$maker\"}"
for name in oauth_openai_status oauth_openai_get_access_token oauth_openai_logout oauth_openai_reimport; do
    run "$name" "{\"apiBase\":\"$maker\"}" | grep -q "not found" && fail "$name is not bound"
done
run oauth_openai_get_usage "$usage" | grep -q "not found" && fail "oauth_openai_get_usage is not bound"
run oauth_openai_call '{"model":"m","instructions":"","input":[]}' | grep -q "not found" && fail "oauth_openai_call is not bound"

logged_out='{"logged_in":false,"account_id":null,"expires_at":null}'
expect oauth_openai_status '{}' "$logged_out"
expect oauth_openai_get_access_token '{}' "ERR Pas de session — login requis"
matches oauth_openai_login '{}' '^\{"success":true,"account_id":"acct-standin-0001","expires_at":[0-9]+\}$'
matches oauth_openai_status '{}' '^\{"logged_in":true,"account_id":"acct-standin-0001","expires_at":[0-9]+\}$'
matches oauth_openai_get_access_token '{}' '^\{"access_token":"[^"]+","account_id":"acct-standin-0001","expires_at":[0-9]+\}$'
matches oauth_openai_call '{"model":"gpt-5-codex","instructions":"Réponds.","input":[{"role":"user","content":"Bonjour"}]}' \
    '^"event: response.created\\ndata: '

node -e "fetch(process.argv[1] + '/__standin/queue', { method: 'POST', body: JSON.stringify({ path: '/codex/usage',
    answer: { status: 200, body: JSON.stringify({ rate_limit: { allowed: false, limit_reached: true,
    primary_window: { used_percent: 100, limit_window_seconds: 18000, reset_after_seconds: 9000 } } }) } }) })" "$maker"
matches oauth_openai_get_usage "$usage" \
    '^\{"allowed":false,"limit_reached":true,"windows":\[\{"used_percent":100.0,"elapsed_percent":50.0,"limit_window_seconds":18000,"reset_after_seconds":9000,"reset_at":0\}\],"fetched_at":[0-9]+\}$'

expect oauth_openai_reimport "{\"apiBase\":\"$maker\"}" "ERR Pas de clé K.Elvra (~/.kelvra/desktop_api_key) — connecte-toi d'abord."
expect oauth_openai_logout '{}' 'null'
expect oauth_openai_status '{}' "$logged_out"
echo "OpenAI account commands through zv-invoke: ok"
