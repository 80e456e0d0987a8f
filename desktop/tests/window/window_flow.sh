#!/bin/sh
# The end-to-end flow in the real window on the display that xvfb-run made:
# create an account, create a secret, copy its password (checked on the
# clipboard from outside with xclip, with its concealed marking), lock, unlock.
#   window_flow.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
work=$(mktemp -d)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 NO_COLOR=1
mkdir -p "$HOME"
server_pid=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window flow: $*" >&2
  echo "--- program output:" >&2
  tail -n 20 "$work/out" >&2
  echo "--- program errors:" >&2
  tail -n 40 "$work/err" >&2
  exit 1
}

"$server_program" --port 0 >"$work/server" 2>&1 &
server_pid=$!
i=0
until grep -q 'listening on' "$work/server"; do
  i=$((i + 1)); [ $i -le 100 ] || fail "the test server did not start"; sleep 0.1
done
url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/server")

mkfifo "$work/orders"
"$program" --server "$url" <"$work/orders" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/orders"

answers=0
# Runs one script (an async function body on one line) in the page and puts
# its JSON result in $result.
run() {
  answers=$((answers + 1))
  echo "$1" >&3
  i=0
  while [ "$(grep -c '^\(RESULT\|ERROR\) ' "$work/out")" -lt "$answers" ]; do
    i=$((i + 1)); [ $i -le 600 ] || fail "no answer to: $1"
    kill -0 "$pid" 2>/dev/null || fail "the program ended while running: $1"
    sleep 0.1
  done
  line=$(grep '^\(RESULT\|ERROR\) ' "$work/out" | sed -n "${answers}p")
  case $line in
    "ERROR "*) fail "the page script failed: ${line#ERROR } (script: $1)" ;;
  esac
  result=${line#RESULT }
}
# Runs a script until it answers true (60 s at most).
until_true() {
  j=0
  while :; do
    run "$1"
    [ "$result" = "true" ] && return 0
    j=$((j + 1)); [ $j -le 300 ] || fail "never true: $1 (last: $result)"
    sleep 0.2
  done
}

i=0
until grep -q '^READY' "$work/out"; do
  i=$((i + 1)); [ $i -le 600 ] || fail "the program did not get ready"
  kill -0 "$pid" 2>/dev/null || fail "the program ended at start-up"
  sleep 0.1
done

until_true 'return document.readyState === "complete" && !!document.getElementById("btn-auth") && document.documentElement.dataset.platform === "linux";'

# Create an account through the sign-in screen.
run 'document.getElementById("tab-register").click(); document.getElementById("email").value = "ann@example.com"; document.getElementById("password").value = "correct horse battery staple"; document.getElementById("btn-auth").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden");'
run 'await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return true;'

# Create a secret through the editor.
password='Tr0ub4dor&3-window-flow'
run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
[ "$result" = "true" ] || fail "the editor did not open"
run "document.getElementById(\"f-name\").value = \"Bank\"; document.getElementById(\"f-username\").value = \"ann.k\"; document.getElementById(\"f-password\").value = \"$password\"; document.getElementById(\"btn-save\").click(); return true;"
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank" && !!document.querySelector(".item[data-name=\"Bank\"]");'

# Copy its password: the native side writes it to the clipboard, concealed.
run 'document.getElementById("btn-copy-pw").click(); return true;'
until_true 'return document.getElementById("toast").textContent.includes("copied");'
targets=$(xclip -o -selection clipboard -t TARGETS) || fail "xclip could not list the targets"
echo "$targets" | grep -qx 'x-kde-passwordManagerHint' || fail "no concealed marker among: $targets"
[ "$(xclip -o -selection clipboard)" = "$password" ] || fail "the clipboard does not hold the password"
[ "$(xclip -o -selection clipboard -t x-kde-passwordManagerHint)" = "secret" ] || fail "the marker is not \"secret\""
run 'return document.body.textContent.includes("Tr0ub4dor");'
[ "$result" = "false" ] || fail "copying put the password into the page"

# Lock: the next command finds the vault locked and the page shows the lock screen.
run 'await window.__zorvicInvoke("lock"); document.getElementById("btn-refresh").click(); return true;'
until_true 'return !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'

# Unlock with the passphrase: the vault comes back with the secret.
run 'document.getElementById("lock-password").value = "correct horse battery staple"; document.getElementById("btn-lock-submit").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden") && !!document.querySelector(".item[data-name=\"Bank\"]");'

echo close >&3
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1)); [ $i -le 100 ] || fail "closing the window did not end the program"; sleep 0.1
done
wait "$pid"
status=$?
pid=
[ $status -eq 0 ] || fail "the program ended with status $status"
exec 3>&-
echo "window flow: all checks passed"
