#!/bin/sh
# A handover and its undoing through the product's own command table, one zv-invoke per call,
# on a temporary data folder and home.
set -u
tool="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data"
unset APPDATA
fail() { echo "FAIL: $*"; exit 1; }
# expect NAME JSON PREFIX: the answer must start with PREFIX.
expect() {
    out=$("$tool" "$1" "$2" 2>/dev/null) || fail "$1 exited $?: $out"
    case "$out" in "$3"*) ;; *) fail "$1 $2 printed '$out'" ;; esac
}

expect session_state_update '{"convId":"A","op":{"operation":"set_field","field":"id8","value":"abcdef12"}}' \
    '{"is_error":false,'
expect session_state_copy_to '{"fromConvId":"A","toConvId":"B","handover":true,"convgroupTitle":"T"}' \
    '{"is_error":false,"content":"session_state copié : A → B","state":{"schema_version":12,"conv_id":"B",'
expect session_state_copy_to '{"fromConvId":"A","toConvId":"B","handover":true}' \
    '{"is_error":false,"content":"session_state handover déjà copié : A → B",'
expect handover_plan_update '{"convId":"B","op":{"operation":"initialize","context":"c","completed":"","remaining":"r"}}' \
    '{"is_error":false,"content":"document de passation initialisé en v1","plan":{"schema_version":1,"plan_id":"B",'
expect handover_plan_update '{"convId":"B","op":["validate",1]}' \
    '{"is_error":true,"content":"validation refusée : la conversation cible ne valide pas son propre plan","plan":'
expect handover_plan_read '{"convId":"A"}' '{"is_error":false,"content":"document de passation v1","plan":'
expect session_state_list_for_ids '{"id8s":[" abcdef12 "]}' '[{"slot":null,"slot_open":false,"schema_version":12,'
expect session_state_cancel_handover '{"sourceConvId":"A","targetConvId":"B"}' \
    '{"is_error":false,"content":"passation annulée : source restaurée, cible et plan neutralisés","state":'
expect handover_plan_read '{"convId":"B"}' '{"is_error":true,"content":"aucun session_state pour B"}'
expect session_state_clear_preflight '{"convId":"A"}' '{"is_error":false,"content":"session_state_clear autorisé"}'
expect session_state_clear '{"convId":"A"}' '{"is_error":false,"content":"session_state purgé"}'
expect session_state_list_all '{}' '['
expect session_state_list_recent_done '{}' '[]'

out=$("$tool" handover_plan_update '{"convId":"B","op":["validate"]}' 2>/dev/null)
[ "$out" = 'ERR invalid args `op` for command `handover_plan_update`: invalid length 0, expected struct variant HandoverPlanOp::Validate with 1 element' ] \
    || fail "reader error printed '$out'"
echo "session-state through zv-invoke: ok"
