#!/bin/bash
# The write guard and the two sandbox bridges through the product's own command table, one
# zv-invoke per call, against real git repositories and recording git and claude wrappers placed
# first on PATH outside the project. Nothing reaches the network: the wrappers answer the final runs.
set -u
tool="$1"
real_git=$(command -v git)
tmp=$(mktemp -d)
trap '/bin/rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" GIT_CONFIG_NOSYSTEM=1
unset APPDATA KELVRA_HOME KELVRA_GUARD_BYPASS_TTL_S
mkdir -p "$HOME" "$XDG_DATA_HOME" "$tmp/bin" "$tmp/log"
fail() { echo "FAIL: $*"; exit 1; }
call() { "$tool" "$1" "$2" 2>/dev/null; }
# expect NAME JSON TEXT: the answer must contain TEXT.
expect() {
    out=$(call "$1" "$2")
    case "$out" in *"$3"*) ;; *) fail "$1 $2 printed '$out', wanted '$3'" ;; esac
}

# git: configuration and remote queries go to the real git; any other run prints its argv. Every
# call logs its argv, its prompt setting and what its standard input is.
cat > "$tmp/bin/git" <<WRAP
#!/bin/bash
{ printf '%s|' "\$@"; echo " prompt=\${GIT_TERMINAL_PROMPT-unset} stdin=\$(readlink /proc/self/fd/0) common=\${GIT_COMMON_DIR-unset} allow=\${GIT_ALLOW_PROTOCOL-unset}"; } >> "$tmp/log/git"
for a in "\$@"; do
    case "\$a" in -c|*.*=*) continue ;; config|remote|rev-parse) exec "$real_git" "\$@" ;; *) break ;; esac
done
printf 'git-run:'; printf ' %s' "\$@"; echo
WRAP
cat > "$tmp/bin/claude" <<'WRAP'
#!/bin/bash
printf 'claude-run:'; printf ' [%s]' "$@"; echo
WRAP
chmod +x "$tmp/bin/git" "$tmp/bin/claude"

proj="$tmp/R"
mkdir -p "$proj/.claude/worktrees/is-1" "$proj/scripts" "$proj/bin"
: > "$proj/scripts/uifx-init.sh"
# Copies inside the project are never chosen, even first on PATH.
printf '#!/bin/sh\necho INSIDE\n' > "$proj/bin/git"
printf '#!/bin/sh\necho INSIDE\n' > "$proj/bin/claude"
chmod +x "$proj/bin/git" "$proj/bin/claude"
export PATH="$proj/bin:$tmp/bin:/usr/bin:/bin"
"$real_git" -C "$proj" init -q
"$real_git" -C "$proj" remote add origin https://github.com/acme/app.git

args() { printf '{"args":{"command":"%s","project_path":"%s"%s}}' "$1" "$proj" "${2-}"; }

# Both bridges are off by default and say so with the prefix the page falls back on silently.
expect exec_git_remote "$(args 'git push')" 'ERR git_remote_disabled: réglage « Git vers GitHub depuis Zentrova » désactivé'
expect exec_claude_cli "$(args 'claude -p hi')" 'ERR claude_cli_disabled: réglage « Claude Code depuis Zentrova » désactivé'
call git_remote_set_enabled '{"enabled":true}' >/dev/null
call claude_cli_set_enabled '{"enabled":true}' >/dev/null

# The git bridge: rebuilt line, options first, hooks and transports pinned, the checked address given.
never="-c protocol.allow=never -c protocol.ext.allow=never -c protocol.fd.allow=never -c protocol.file.allow=never"
safe="-c core.hooksPath=/dev/null -c core.fsmonitor=false -c submodule.recurse=false -c diff.ignoreSubmodules=all"
safe="$safe -c fetch.recurseSubmodules=false -c push.recurseSubmodules=no"
expect exec_git_remote "$(args 'git push origin main -u')" "git-run: $safe $never"
expect exec_git_remote "$(args 'git push origin main -u')" \
    "-c protocol.https.allow=always -c remote.origin.pushurl=https://github.com/acme/app.git push -u origin main"
expect exec_git_remote "$(args 'git push')" "remote.origin.pushurl=https://github.com/acme/app.git push origin\\n"
expect exec_git_remote "$(args "git pull origin 'feature/x'")" "pull https://github.com/acme/app.git feature/x"
expect exec_git_remote "$(args 'git pull')" "ERR git_remote_refused: branche amont introuvable"
grep -q INSIDE "$tmp/log/git" && fail "a git inside the project ran"
grep -q "^-c|core.hooksPath=/dev/null|-c|core.fsmonitor=false|-c|submodule.recurse=false|.*|-c|protocol.allow=never|.*|config|--list|--show-scope|--name-only|--no-includes| prompt=0 stdin=/dev/null common=$proj/.git allow=\$" "$tmp/log/git" \
    || fail "preflight config run: $(cat "$tmp/log/git")"
grep -q "^-c|core.hooksPath=/dev/null|-c|core.fsmonitor=false|.*|remote|get-url|--push|origin| prompt=0 stdin=/dev/null common=$proj/.git allow=\$" "$tmp/log/git" \
    || fail "preflight push-address run: $(cat "$tmp/log/git")"
grep -q "push|-u|origin|main| prompt=0 stdin=/dev/null common=$proj/.git allow=https\$" "$tmp/log/git" || fail "final run: $(cat "$tmp/log/git")"
expect exec_git_remote "$(args 'git push --force')" \
    'ERR git_remote_refused: option « --force » non admise (admises : -u, --set-upstream, -q, --quiet)'
expect exec_git_remote "$(args 'git push && rm x')" \
    'ERR git_remote_refused: syntaxe shell « & » non admise : une seule commande simple, sans pipe ni redirection'
expect exec_git_remote '{"args":{"command":"git push","project_path":"/nonexistent/zv"}}' 'ERR project_path invalide : /nonexistent/zv'

# The repository's own settings: keys that can start a program or move the traffic are refused.
"$real_git" -C "$proj" config core.sshCommand 'ssh -i x'
expect exec_git_remote "$(args 'git push')" 'ERR git_remote_refused: config locale du dépôt non admise : core.sshcommand'
"$real_git" -C "$proj" config --unset core.sshCommand
"$real_git" -C "$proj" config merge.x.driver 'touch /tmp/pwned'
expect exec_git_remote "$(args 'git pull')" 'ERR git_remote_refused: config locale du dépôt non admise : merge.x.driver'
expect exec_git_remote "$(args 'git push')" 'push origin'
"$real_git" -C "$proj" config --unset merge.x.driver
# The same key in the user's global settings is the user's own.
"$real_git" config --global core.sshCommand 'ssh'
expect exec_git_remote "$(args 'git fetch --prune')" 'fetch --prune https://github.com/acme/app.git +refs/heads/*:refs/remotes/origin/*'
"$real_git" -C "$proj" remote set-url --push origin https://github.com/acme/app.git
expect exec_git_remote "$(args 'git push')" 'ERR git_remote_refused: config locale du dépôt non admise : remote.origin.pushurl'
"$real_git" -C "$proj" config --unset remote.origin.pushurl
"$real_git" -C "$proj" remote set-url origin 'https://user:s3cret@github.com/acme/app.git'
out=$(call exec_git_remote "$(args 'git push')")
[ "$out" = 'ERR git_remote_refused: origin doit être https://github.com/<compte>/<dépôt> (lu : https://github.com/acme/app.git)' ] \
    || fail "credentials: '$out'"
"$real_git" -C "$proj" remote remove origin
expect exec_git_remote "$(args 'git push')" "ERR git_remote_refused: remote origin introuvable (error: No such remote 'origin')"

# The Claude Code bridge: forced flags first, the request unchanged.
# A double-quoted request keeps its apostrophe through the quoting.
expect exec_claude_cli "$(args 'claude -p \"it'"'"'s\" --model x')" \
    "claude-run: [--restricted] [--strict-mcp-config] [--permission-prompts] [none] [-p] [it's] [--model] [x]"
expect exec_claude_cli "$(args 'claude auth status --json')" 'claude-run: [--restricted] [--strict-mcp-config] [auth] [status] [--json]'
expect exec_claude_cli "$(args 'claude')" "ERR claude_cli_refused: session interactive impossible : utiliser claude -p '<demande>'"
# Writing tools only in an isolation worktree, never in the main checkout.
edit_refusal="ERR claude_cli_refused: outils Edit/Write refusés dans le checkout principal d'un repo à isolation worktree (travailler dans un worktree d'isolation)"
expect exec_claude_cli "$(args "claude -p 'fix' --tools 'Read, Edit'")" "$edit_refusal"
expect exec_claude_cli "$(args "claude -p 'fix' --tools=Write")" "$edit_refusal"
expect exec_claude_cli "$(args "claude -p 'fix' --tools Read,Edit" ",\"cwd\":\"$proj/.claude/worktrees/is-1\"")" "[--tools] [Read,Edit]"
expect exec_claude_cli "$(args "claude -p 'look' --tools Read")" "[--tools] [Read]"
[ -e /usr/local/bin/claude ] || [ -e /usr/bin/claude ] || [ -e /opt/homebrew/bin/claude ] || PATH="$proj/bin" expect exec_claude_cli "$(args 'claude -v')" \
    'ERR claude_cli_refused: CLI claude introuvable (PATH, ~/.local/bin, /opt/homebrew/bin, /usr/local/bin)'

# The guard through the table: a file tool into the main checkout gets the native refusal.
expect worktree_guard_decide "{\"args\":{\"tool\":\"edit_file\",\"path\":\"$proj/src/a.ts\",\"conv_id\":\"conv-1\"}}" \
    "{\"decision\":\"deny\",\"reason\":\"🛑 [worktree_write_guard] edit_file BLOQUÉ — écriture dans le checkout PRINCIPAL d'un repo à isolation worktree.\\n   demandé : $proj/src/a.ts\\n"
expect worktree_guard_decide "{\"args\":{\"tool\":\"run_bash\",\"command\":\"echo > $proj/a\",\"cwd\":\"$tmp\"}}" \
    'heuristique Bash déclenchée : redirection `>`/`>>` vers '
expect worktree_guard_decide "{\"args\":{\"tool\":\"edit_file\",\"path\":\"$proj/.claude/worktrees/is-1/a.ts\"}}" \
    '{"decision":"allow","reason":null}'
# A start that judges only a file tool loads no PCRE2; judging a shell command loads it.
LD_DEBUG=libs "$tool" worktree_guard_decide "{\"args\":{\"tool\":\"edit_file\",\"path\":\"$proj/a\"}}" 2>&1 >/dev/null \
    | grep -q 'libpcre2' && fail "a file-tool judgement loaded PCRE2"
LD_DEBUG=libs "$tool" worktree_guard_decide '{"args":{"tool":"run_bash","command":"echo hi"}}' 2>&1 >/dev/null \
    | grep -q 'libpcre2' || fail "judging a shell command did not load PCRE2"
echo "guard and bridges through zv-invoke: ok"
