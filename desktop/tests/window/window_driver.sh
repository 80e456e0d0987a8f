#!/bin/sh
# The window tests' driver, sourced by the scripts beside it after they set
# $program (zorvic-desktop-window-test) and $server_program (zorvic-test-server):
# starts a test server and the program on the display that xvfb-run made, and
# gives `run` (one script in the page, its JSON result in $result), `until_true`,
# `snapshot <file>`, `fail` and `close_window`. Returns when the page is ready.
work=$(mktemp -d)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 NO_COLOR=1
mkdir -p "$HOME"
server_pid=
pid=
cleanup() {
  [ -n "${cover_pid:-}" ] && kill "$cover_pid" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "${0##*/}: $*" >&2
  echo "--- program output:" >&2
  tail -n 20 "$work/out" >&2
  echo "--- program errors:" >&2
  tail -n 40 "$work/err" >&2
  exit 1
}

# A script may set server_args before sourcing this (a fixed port and store);
# by default the server takes a free port and starts empty.
"$server_program" ${server_args:---port 0} >"$work/server" 2>&1 &
server_pid=$!
i=0
until grep -q 'listening on' "$work/server"; do
  i=$((i + 1)); [ $i -le 100 ] || fail "the test server did not start"; sleep 0.1
done
url=$(sed -n 's/.*listening on \(http[^ ]*\).*/\1/p' "$work/server")

mkfifo "$work/orders"
# A script may set program_args (--hold-modules) before sourcing this.
"$program" --server "$url" ${program_args:-} <"$work/orders" >"$work/out" 2>"$work/err" &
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
# Runs a script once and puts its answer line in $line; a script that the
# page's process cut off (it ended, to be replaced) answers an ERROR line.
run_line() {
  answers=$((answers + 1))
  echo "$1" >&3
  i=0
  while [ "$(grep -c '^\(RESULT\|ERROR\) ' "$work/out")" -lt "$answers" ]; do
    i=$((i + 1)); [ $i -le 1200 ] || fail "no answer to: $1"
    kill -0 "$pid" 2>/dev/null || fail "the program ended while running: $1"
    sleep 0.05
  done
  line=$(grep '^\(RESULT\|ERROR\) ' "$work/out" | sed -n "${answers}p")
}

# Runs a script across a reload of the page until it answers true (60 s at
# most): a script the reload cuts off counts as not true yet, and so does one
# that fails while the new page is still starting.
until_true_reloading() {
  j=0
  while :; do
    run_line "$1"
    [ "$line" = "RESULT true" ] && return 0
    j=$((j + 1)); [ $j -le 1200 ] || fail "never true: $1 (last: $line)"
    sleep 0.05
  done
}

# Runs a script until it answers true (60 s at most).
until_true() {
  until_true_within 60 "$1"
}

# Runs a script until it answers true, for at most the given seconds.
until_true_within() {
  j=0
  while :; do
    run "$2"
    [ "$result" = "true" ] && return 0
    j=$((j + 1)); [ $j -le $(($1 * 5)) ] || fail "not true within $1 s: $2 (last: $result)"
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

# Creates an account and leaves the vault open, the report question declined.
sign_up() {
  run "document.getElementById(\"tab-register\").click(); document.getElementById(\"email\").value = \"$1\"; document.getElementById(\"password\").value = \"$2\"; document.getElementById(\"btn-auth\").click(); return true;"
  until_true 'return !document.getElementById("app").classList.contains("hidden");'
  run 'await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return true;'
}

# Creates a secret through the editor (name, user name, password) and waits
# for its page.
create_secret() {
  run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
  [ "$result" = "true" ] || fail "the editor did not open"
  run "document.getElementById(\"f-name\").value = \"$1\"; document.getElementById(\"f-username\").value = \"$2\"; document.getElementById(\"f-password\").value = \"$3\"; document.getElementById(\"btn-save\").click(); return true;"
  until_true "const t = document.getElementById(\"detail-title\"); return !!t && t.textContent === \"$1\" && !!document.querySelector(\".item[data-name=\\\"$1\\\"]\");"
}

# The program's window, for xdotool.
main_window() {
  xdotool search --onlyvisible --name '^zorvic$' | head -n 1
}

# Gives the program's window the keyboard focus, or takes it away by giving
# it to a small window of another program.
focus_main() {
  xdotool windowfocus --sync "$(main_window)" || fail "could not focus the window"
}
cover_pid=
focus_elsewhere() {
  if [ -z "$cover_pid" ]; then
    xmessage -geometry +1200+900 "elsewhere" &
    cover_pid=$!
    i=0
    until xdotool search --onlyvisible --name '^xmessage$' >/dev/null 2>&1; do
      i=$((i + 1)); [ $i -le 100 ] || fail "the other window did not open"; sleep 0.1
    done
  fi
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^xmessage$' | head -n 1)" ||
    fail "could not focus the other window"
}

# Writes what the window shows to a PNG file.
snapshot() {
  run "snapshot $1"
}

# Closes the window; the program must then end with status 0.
close_window() {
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
}
