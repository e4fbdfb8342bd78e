#!/bin/sh
# The connector commands through the product's own command table, one zv-invoke per call, on a
# temporary data folder and home, against the providers' stand-in with a browser that follows
# the redirects.
set -u
tool="$1"
source_dir="$2"
tmp=$(mktemp -d)
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data"
unset APPDATA KE_GRAPH_CLIENT_ID KE_GRAPH_CLIENT_SECRET KE_GRAPH_TENANT KE_GOOGLE_CLIENT_ID KE_GOOGLE_CLIENT_SECRET KE_GOOGLE_TENANT
fail() { echo "FAIL: $*"; exit 1; }
expect() {
    out=$("$tool" "$1" "$2" 2>/dev/null)
    case "$out" in "$3"*) ;; *) fail "$1 $2 printed '$out'" ;; esac
}

node "$source_dir/tests/standins/connectors/server.mjs" --port 0 > "$tmp/standin.out" &
standin_pid=$!
for _ in $(seq 50); do grep -q http "$tmp/standin.out" 2>/dev/null && break; sleep 0.1; done
url=$(sed -n 's/.*\(http:[^ ]*\).*/\1/p' "$tmp/standin.out" | head -1)
[ -n "$url" ] || fail "stand-in did not start"
export ZENTROVA_TEST_CONNECTOR_HOSTS="$url" ZENTROVA_TEST_LOGIN_BROWSER=follow

expect connector_status '{"provider":"graph"}' \
    '{"provider":"graph","configured":false,"connected":false,"account":"","scopes":"","expires_at":0}'
expect connector_login '{"provider":"graph","features":null,"readOnly":true}' \
    'ERR graph non inscrit : client_id absent de ~/.kelvra/graph/config.json'
mkdir -p "$HOME/.kelvra/graph"
echo '{"client_id":"m-client"}' > "$HOME/.kelvra/graph/config.json"
expect connector_login '{"provider":"graph","features":null,"readOnly":true}' \
    '{"provider":"graph","configured":true,"connected":true,"account":"camille.martin@contoso.example","scopes":"offline_access User.Read Mail.Read Calendars.Read Files.Read","expires_at":'
expect connector_status '{"provider":"graph"}' \
    '{"provider":"graph","configured":true,"connected":true,"account":"camille.martin@contoso.example",'
[ -f "$XDG_DATA_HOME"/*/connectors/graph.session ] || fail "no sealed session file"
grep -q "at-" "$XDG_DATA_HOME"/*/connectors/graph.session && fail "token in clear"
expect connector_call '{"provider":"graph","request":{"method":"GET","path":"/me/messages?$top=1"}}' \
    '{"status":200,"content_type":"application/json; charset=utf-8","retry_after":null,"text":"{\"value\":[]}","body_b64":null}'
expect connector_call '{"provider":"graph","request":{"method":"POST","path":"/me/sendMail","json":{}}}' \
    'ERR route refusée par le connecteur : sendmail (envoi, partage ou droits)'
expect connector_call '{"provider":"google","request":{"method":"GET","path":"/drive/v3/files"}}' \
    'ERR google non connecté : connexion requise'
expect connector_logout '{"provider":"graph"}' \
    '{"provider":"graph","configured":true,"connected":false,"account":"","scopes":"","expires_at":0}'
expect connector_status '{"provider":"google"}' '{"provider":"google","configured":false,'
expect connector_status '{"provider":"Google"}' 'ERR fournisseur inconnu : Google (graph | google)'
echo "connectors through zv-invoke: ok"
