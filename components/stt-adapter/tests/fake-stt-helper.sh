#!/bin/sh
# A stand-in local speech-to-text helper, scripted through the files of its own folder.
#
# For the n-th request (counted across restarts) it prints step-<n>.jsonl when present, else
# <op>.jsonl, byte for byte; an empty or missing answer makes it exit without replying. Beside an
# answer file (same stem): .exit exits after answering, .hold waits for the file "go" before
# answering; a line "#hold" inside the answer waits for "go" there. In the folder: stderr-bytes
# writes that many bytes to standard error before each answer, ignore-eof keeps it running once
# its input closes. It logs each request line to requests.log, its process id to pids, and to
# ended when it ends at the end of its input.
# Started from its descriptor ($0 is then /proc/self/fd/N): the folder is the real file's.
d=$(dirname "$(readlink -f "$0")")
echo $$ >> "$d/pids"
while IFS= read -r request; do
    printf '%s\n' "$request" >> "$d/requests.log"
    n=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 ))
    echo $n > "$d/count"
    op=$(printf '%s' "$request" | sed -n 's/^{"op":"\([a-z_]*\)".*/\1/p')
    stem="$d/step-$n"
    [ -f "$stem.jsonl" ] || stem="$d/$op"
    if [ -f "$stem.hold" ]; then
        while [ ! -f "$d/go" ]; do sleep 0.02; done
    fi
    if [ -f "$d/stderr-bytes" ]; then
        head -c "$(cat "$d/stderr-bytes")" /dev/zero | tr '\0' 'e' >&2
    fi
    [ -s "$stem.jsonl" ] || exit 0
    if grep -q '^#hold$' "$stem.jsonl"; then
        sed '/^#hold$/,$d' "$stem.jsonl"
        while [ ! -f "$d/go" ]; do sleep 0.02; done
        sed '1,/^#hold$/d' "$stem.jsonl"
    else
        cat "$stem.jsonl"
    fi
    [ -f "$stem.exit" ] && exit 0
done
[ -f "$d/ignore-eof" ] && exec sleep 3600
echo $$ >> "$d/ended"
exit 0
