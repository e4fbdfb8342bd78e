#!/bin/sh
# The speech commands through the product's own table, with an espeak-ng double on PATH.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/.kelvra"
cat > "$tmp/bin/espeak-ng" <<'SH'
#!/bin/sh
printf 'Pty Language       Age/Gender VoiceName          File                 Other Languages\n 5  fr-fr           --/M      French_(France)    roa/fr               (fr 5)\n'
SH
chmod +x "$tmp/bin/espeak-ng"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" PATH="$tmp/bin:$PATH"
fail() { echo "FAIL: $*"; exit 1; }
expect() {
    out=$("$tool" "$1" "$2" 2>/dev/null)
    [ "$out" = "$3" ] || fail "$1 $2 printed '$out'"
}
expect tts_voices '{}' '[{"id":"French_(France)","label":"French_(France) — fr-fr"}]'
expect tts_mistral_status '{}' '{"key_present":false}'
printf ' sk-x \n' > "$tmp/.kelvra/mistral_api_key"
expect tts_mistral_status '{}' '{"key_present":true}'
expect tts_play '{"text":"   "}' 'null'
expect tts_stop '{}' 'null'
echo "speech commands through zv-invoke: ok"
