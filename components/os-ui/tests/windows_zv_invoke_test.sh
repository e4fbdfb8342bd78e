#!/bin/sh
# The window commands and the welcome copy through the product's own table, without a display.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset DISPLAY WAYLAND_DISPLAY
export HOME="$tmp" XDG_DATA_HOME="$tmp/data"
fail() { echo "FAIL: $*"; exit 1; }
expect() {
    out=$("$tool" "$1" "$2" 2>/dev/null)
    [ "$out" = "$3" ] || fail "$1 $2 printed '$out'"
}
no_display='ERR affichage indisponible (hôte sans écran)'
expect open_new_chat_window '{}' "$no_display"
expect focus_chat_window '{"label":"conv-2"}' "$no_display"
expect list_chat_windows '{}' "$no_display"
expect open_os_settings_url '{"url":"ms-settings:privacy-microphone"}' "$no_display"
expect open_os_settings_url '{"url":"https://example.com"}' 'ERR open_os_settings_url: scheme non autorisé (https://example.com)'
expect open_os_settings_url '{"url":"MS-SETTINGS:privacy"}' 'ERR open_os_settings_url: scheme non autorisé (MS-SETTINGS:privacy)'

expect welcome_save_copy '{"dirName":"../x","destParent":"/tmp"}' 'ERR nom de dossier invalide : "../x"'
expect welcome_save_copy "{\"dirName\":\"demo\",\"destParent\":\"$tmp/out\"}" "ERR projet d'accueil introuvable : $tmp/.kelvra/welcome-project/demo"
mkdir -p "$tmp/.kelvra/welcome-project/demo/src"
echo hello > "$tmp/.kelvra/welcome-project/demo/src/a.txt"
# Only a folder the user chose takes the copy: the desktop or documents folder offered by name
# (made when missing), or one picked in a folder dialog.
expect welcome_save_copy "{\"dirName\":\"demo\",\"destParent\":\"$tmp/out\"}" "ERR copie échouée : dossier de destination non choisi par l'utilisateur : $tmp/out"
[ ! -e "$tmp/out" ] || fail "a folder nobody chose was made"
expect welcome_save_copy "{\"dirName\":\"demo\",\"destParent\":\"$tmp/Desktop\"}" "\"$tmp/Desktop/demo\""
[ "$(cat "$tmp/Desktop/demo/src/a.txt")" = hello ] || fail "the copy lacks src/a.txt"
expect welcome_save_copy "{\"dirName\":\"demo\",\"destParent\":\"$tmp/Documents\"}" "\"$tmp/Documents/demo\""
echo "window commands through zv-invoke: ok"
