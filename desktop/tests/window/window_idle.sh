#!/bin/sh
# The idle lock in the real window: key presses in the window count as
# activity, so someone typing a note is never locked out mid-sentence; once
# they stop, the vault locks at the timeout and the page shows the lock screen
# by itself. The timeout is 10 seconds (the settings take any from 5 up).
#   window_idle.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"

timeout=10
sign_up ann@example.com 'correct horse battery staple'
run "const s = await window.__zorvicInvoke(\"set_lock_settings\", { settings: { idle_timeout_secs: $timeout, lock_on_blur: false } }); return s.idle_timeout_secs;"
[ "$result" = "$timeout" ] || fail "the idle timeout was not set: $result"

# A name typed a letter every 5 seconds for 30 seconds, three times the
# timeout: the editor stays open and keeps every letter.
run 'document.getElementById("btn-new").click(); return true;'
until_true 'const n = document.getElementById("f-name"); if (n) n.focus(); return !!n && document.activeElement === n;'
focus_main
typed=
for letter in a b c d e f g; do
  xdotool type "$letter"
  typed="$typed$letter"
  last=$(date +%s%N)
  until_true "return document.getElementById(\"f-name\").value === \"$typed\";"
  run 'return document.getElementById("lock-form").hidden && !document.getElementById("app").classList.contains("hidden");'
  [ "$result" = "true" ] || fail "the vault locked while someone was typing (after \"$typed\")"
  [ "$letter" = g ] || sleep 5
done

# Nothing typed any more: the vault leaves the window at the timeout, not
# before, and without a click or the page's next poll (the page puts up the
# lock screen, then its process ends and the new page shows it again).
while :; do
  run_line 'return document.getElementById("app").classList.contains("hidden") && !document.getElementById("lock-form").hidden;'
  case $line in "RESULT true" | "ERROR "*) break ;; esac
  [ $((($(date +%s%N) - last) / 1000000)) -le 60000 ] || fail "the vault never locked"
  sleep 0.05
done
took=$((($(date +%s%N) - last) / 1000000))
echo "locked ${took} ms after the last key press (timeout ${timeout} s)"
[ "$took" -ge $((timeout * 1000 - 1000)) ] || fail "locked ${took} ms after the last key, before the timeout"
# The bound allows for the new web process starting, during which the page
# cannot be asked (the vault left the window when it locked).
[ "$took" -le $((timeout * 1000 + 8000)) ] || fail "locked ${took} ms after the last key, well after the timeout"
until_true_reloading 'return document.readyState === "complete" && !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'

close_window
echo "window idle: all checks passed"
