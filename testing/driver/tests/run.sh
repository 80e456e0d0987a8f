#!/bin/sh
# Runs the command driver program over a short session and compares its
# answer lines; then a second run on the same data directory sees what the
# first one stored, and a call without the required options is refused.
set -eu
driver=$1
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$driver" --data-dir "$dir/data" --default-server https://vault.example \
  < "$here/session.jsonl" > "$dir/out.jsonl" 2> "$dir/log.txt"
diff -u "$here/expected.jsonl" "$dir/out.jsonl"

again=$(echo '{"cmd":"telemetry_choice"}' | "$driver" --data-dir "$dir/data" --default-server https://vault.example)
[ "$again" = '{"ok":{"enabled":true,"asked":true}}' ] || { echo "second run: $again" >&2; exit 1; }

# Concurrent mode: every answer is tagged with its request's id (any JSON
# value); a line without an id is refused and the session goes on.
got=$(printf '%s\n' '{"id":1,"cmd":"app_version"}' '{"cmd":"app_version"}' '{"id":"b","driver":"platform"}' \
        '{"id":[3],"cmd":"Lock"}' '{"id":4,"driver":"nonsense"}' \
      | "$driver" --concurrent --data-dir "$dir/data" --default-server https://vault.example 2>/dev/null)
want='{"id":1,"ok":"0.10.0"}
{"driver_error":"a request is one JSON object with an \"id\" on one line"}
{"id":"b","platform":{"clipboard":null,"opened":[],"dialogs":[]}}
{"id":[3],"refused":"Command Lock not found"}
{"id":4,"driver_error":"unknown request"}'
[ "$got" = "$want" ] || { printf 'concurrent session:\n%s\n' "$got" >&2; exit 1; }

status=0
"$driver" --data-dir "$dir/data" < /dev/null > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "without --default-server: status $status" >&2; exit 1; }
echo "command driver session: ok"
