#!/bin/bash
# The repair dashboard's two sources through the product's own command table, one zv-invoke per
# call, over a real repository with two repair worktrees, a repair branch without worktree and a
# plain branch.
set -u
tool="$1"
tmp=$(mktemp -d)
trap '/bin/rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" GIT_CONFIG_NOSYSTEM=1
unset APPDATA KELVRA_HOME
mkdir -p "$HOME" "$XDG_DATA_HOME"
fail() { echo "FAIL: $*"; exit 1; }
call() { "$tool" "$1" "$2" 2>/dev/null; }

repo="$tmp/R"
mkdir -p "$repo"
git -C "$repo" init -q
git -C "$repo" -c user.name=t -c user.email=t@t commit -q --allow-empty -m init
git -C "$repo" branch is/41-menu-0badf00d
git -C "$repo" branch plain
git -C "$repo" worktree add -q -b is/42-login-1a2b3c4d "$tmp/wt-a" >/dev/null 2>&1 || fail "worktree a"
git -C "$repo" worktree add -q -b is/43-cart-cafebabe "$tmp/wt-b" >/dev/null 2>&1 || fail "worktree b"
head=$(git -C "$repo" rev-parse HEAD)

out=$(call ke_fix_git_inventory "$(jq -cn --arg p "$repo" '{projectPath: $p}')") || fail "inventory: $out"
want=$(jq -cn --arg h "$head" --arg a "$(realpath "$tmp/wt-a")" --arg b "$(realpath "$tmp/wt-b")" \
    '[{branch: "is/41-menu-0badf00d", path: null, head: $h}, {branch: "is/42-login-1a2b3c4d", path: $a, head: $h}, {branch: "is/43-cart-cafebabe", path: $b, head: $h}]')
# Worktree folders are compared resolved, as git may print them through a symbolic link.
got=$(echo "$out" | jq -c '.[]' | while read -r row; do
    p=$(echo "$row" | jq -r '.path // empty')
    if [ -n "$p" ]; then echo "$row" | jq -c --arg r "$(realpath "$p")" '.path = $r'; else echo "$row"; fi
done | jq -cs '.')
[ "$got" = "$want" ] || fail "inventory printed $out, wanted $want"

# No path, a blank one, a folder outside git: nothing.
mkdir -p "$tmp/plain"
for body in '{}' '{"projectPath":"  "}' "$(jq -cn --arg p "$tmp/plain" '{projectPath: $p}')"; do
    out=$(call ke_fix_git_inventory "$body")
    [ "$out" = "[]" ] || fail "inventory $body printed '$out'"
done

# The builds are those this back end ran: a fresh process has none.
out=$(call recent_shared_builds '{}')
[ "$out" = "[]" ] || fail "recent_shared_builds printed '$out'"
echo "repair dashboard sources through zv-invoke: ok"
