#!/bin/sh
# The idle lock in the real window: key presses in the window count as
# activity, so someone typing a note is never locked out mid-sentence; once
# they stop, the vault locks at the timeout and the page shows the lock screen
# by itself. The client reads a clock that moves only when this test moves it
# (the program's --manual-clock), so that a loaded machine, however slow
# between two steps, never passes the timeout on its own: the test decides
# when the seconds have gone by.
#   window_idle.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
program_args=--manual-clock
. "$(dirname "$0")/window_driver.sh"

timeout=10
sign_up ann@example.com 'correct horse battery staple'
run "const s = await window.__zorvicInvoke(\"set_lock_settings\", { settings: { idle_timeout_secs: $timeout, lock_on_blur: false } }); return s.idle_timeout_secs;"
[ "$result" = "$timeout" ] || fail "the idle timeout was not set: $result"

open_now='return document.getElementById("lock-form").hidden && !document.getElementById("app").classList.contains("hidden");'

# Moves the client's clock by $1 seconds, then waits until the shell has asked
# where the vault stands twice more: once the question after the move has
# been answered, whatever the vault's state then is has reached the page.
pass_seconds() {
  run probes
  asked=$result
  run "advance $1"
  [ "$result" = "true" ] || fail "the clock did not move: $result"
  j=0
  while :; do
    run probes
    [ "$result" -ge $((asked + 2)) ] && return 0
    j=$((j + 1)); [ $j -le 600 ] || fail "the shell stopped asking where the vault stands"
    sleep 0.1
  done
}

# A name typed a letter every 5 seconds for 30 seconds, three times the
# timeout: the editor stays open and keeps every letter.
run 'document.getElementById("btn-new").click(); return true;'
until_true 'const n = document.getElementById("f-name"); if (n) n.focus(); return !!n && document.activeElement === n;'
focus_main
typed=
for letter in a b c d e f g; do
  xdotool type "$letter"
  typed="$typed$letter"
  # The letter is in the box, or the box has gone with the vault.
  until_true "const n = document.getElementById(\"f-name\"); return !n || n.value === \"$typed\";"
  run "$open_now"
  [ "$result" = "true" ] || fail "the vault locked while someone was typing (after \"$typed\")"
  [ "$letter" = g ] || pass_seconds 5
done

# Nothing typed any more: a second short of the timeout the vault is open,
# at the timeout it leaves the window without a click or the page's next
# poll (the page puts up the lock screen, then its process ends and the new
# page shows it again).
pass_seconds $((timeout - 1))
run "$open_now"
[ "$result" = "true" ] || fail "the vault locked $((timeout - 1)) s after the last key, before the timeout"
# The page's own next asking is many seconds away when the timeout passes.
right_after_the_page_asks
run 'advance 1'
until_true_reloading 'return document.readyState === "complete" && !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
page_found_nothing_itself "the lock screen at the timeout"

close_window
echo "window idle: all checks passed"
