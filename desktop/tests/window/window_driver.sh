#!/bin/sh
# The window tests' driver, sourced by the scripts beside it after they set
# $program (zorvic-desktop-window-test) and $server_program (zorvic-test-server):
# starts a test server and the program on the display that xvfb-run made, and
# gives `run` (one script in the page, its JSON result in $result), `until_true`,
# `snapshot <file>`, `fail` and `close_window`. Returns when the page is ready.
#
# Every wait is for the program's next line: its answers come through a pipe
# that the shell reads line by line, and a wait for a condition in the page
# is one script that checks it there until it holds. Nothing polls a file or
# sleeps between tries, each of which costs new processes: on a machine with
# every core busy those cost a second or more a step, and a test of a few
# hundred steps outlived its time limit with nothing wrong.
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
  # Its lines after the last answer read are still in the pipe: the program
  # ends, and what it wrote is read for a few seconds at most (its web
  # processes may hold the pipe open).
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    timeout 3 cat <&4 >>"$work/out"
  fi
  echo "--- program output:" >&2
  tail -n 20 "$work/out" >&2
  echo "--- program errors:" >&2
  tail -n 40 "$work/err" >&2
  exit 1
}

# A script may set server_args before sourcing this (a fixed port and store);
# by default the server takes a free port and starts empty. What it writes is
# kept in $work/server once its listening line is read.
mkfifo "$work/server-out"
"$server_program" ${server_args:---port 0} >"$work/server-out" 2>&1 &
server_pid=$!
exec 5<"$work/server-out"
url=
while IFS= read -r first <&5; do
  printf '%s\n' "$first" >>"$work/server"
  case $first in *"listening on "*) url=${first##*listening on } && url=${url%% *} && break ;; esac
done
[ -n "$url" ] || { cat "$work/server" >&2; fail "the test server did not start"; }
cat <&5 >>"$work/server" &
exec 5<&-

mkfifo "$work/orders" "$work/answers"
# A script may set program_args before sourcing this (--manual-clock,
# --hold-modules).
"$program" --server "$url" ${program_args:-} <"$work/orders" >"$work/answers" 2>"$work/err" &
pid=$!
exec 3>"$work/orders" 4<"$work/answers"
# A program that ended is told by the end of its answers, not by a signal
# to the shell writing to it.
trap '' PIPE

# The program's next answer line (READY, RESULT or ERROR) into $line; every
# line it writes (its log too) is kept in $work/out. Fails when the program
# has ended instead.
next_line() {
  while :; do
    IFS= read -r line <&4 || fail "the program ended while running: $1"
    printf '%s\n' "$line" >>"$work/out"
    case $line in READY* | "RESULT "* | "ERROR "*) return 0 ;; esac
  done
}

# Runs one script (an async function body on one line) in the page and puts
# its JSON result in $result.
run() {
  echo "$1" >&3
  next_line "$1"
  case $line in
    "ERROR "*) fail "the page script failed: ${line#ERROR } (script: $1)" ;;
  esac
  result=${line#RESULT }
}
# Reads into $work/out every line the program has written so far: its log
# lines come only as far as the last answer read, so this asks it something
# the page has no part in and reads up to the answer.
read_log() {
  run 'calls none'
}

# Runs a script once and puts its answer line in $line; a script that the
# page's process cut off (it ended, to be replaced) answers an ERROR line.
run_line() {
  echo "$1" >&3
  next_line "$1"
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

# Runs a script in the page again and again until it answers true, for at most
# the given seconds (then fails with its last answer). The page asks it every
# 50 ms, so that what the page does meanwhile is not held up. A page loaded
# again meanwhile cuts the asking off; it goes on in the new page.
until_true_within() {
  end=$(($(date +%s) + $1))
  while :; do
    run_line "const check = async () => { $2 }; const end = Date.now() + $(($1 * 1000)); for (;;) { const last = await check(); if (last === true || Date.now() >= end) return last === undefined ? null : last; await new Promise((r) => setTimeout(r, 50)); }"
    case $line in
      "RESULT true") return 0 ;;
      "ERROR Completion handler for function call is no longer reachable") ;;
      "ERROR "*) fail "the page script failed: ${line#ERROR } (script: $2)" ;;
      *) fail "not true within $1 s: $2 (last: ${line#RESULT })" ;;
    esac
    [ "$(date +%s)" -lt "$end" ] || fail "not true within $1 s: $2 (cut off as the page loaded)"
  done
}

next_line "start-up"
case $line in READY*) ;; *) fail "the program did not get ready: $line" ;; esac

until_true 'return document.readyState === "complete" && !!document.getElementById("btn-auth") && document.documentElement.dataset.platform === "linux";'

# Creates an account and leaves the vault open, the report question declined.
sign_up() {
  run "document.getElementById(\"tab-register\").click(); document.getElementById(\"email\").value = \"$1\"; document.getElementById(\"password\").value = \"$2\"; document.getElementById(\"btn-auth\").click(); return true;"
  until_true 'return !document.getElementById("app").classList.contains("hidden");'
  decline_report_question
}

# The report question comes once the vault is drawn, on a device that has not
# been asked yet: waits for it and declines it.
decline_report_question() {
  until_true 'const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); const choice = await window.__zorvicInvoke("telemetry_choice"); return !d.open && !!choice && choice.asked === true;'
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

# Waits until the page has just asked where the session stands (it asks every
# so many seconds, so its next asking is that far away); keeps the counts that
# page_found_nothing_itself compares with.
right_after_the_page_asks() {
  run 'calls session_info'
  asked=$result
  j=0
  while :; do
    run 'calls session_info'
    [ "$result" -gt "$asked" ] && break
    j=$((j + 1)); [ $j -le 400 ] || fail "the page never asked where the session stands"
    sleep 0.05
  done
  asked=$result
  run 'calls ui_constants'
  started=$result
}
# Fails when the page shown has asked where the session stands since
# right_after_the_page_asks: what it shows now is then its own finding, not
# what the program told it. After a lock a fresh page loads behind the page
# shown, to take its place once it shows the same lock screen; it asks once
# for the constants, then for the session, as every page starting does.
page_found_nothing_itself() {
  run 'calls session_info'
  now=$result
  run 'calls ui_constants'
  [ $((now - asked)) -le $((result - started)) ] ||
    fail "the page asked for the session meanwhile ($asked, then $now, with $((result - started)) pages started): $1 may be its own doing"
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
  exec 3>&- 4<&-
}
