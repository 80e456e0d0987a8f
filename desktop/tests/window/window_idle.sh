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

# A note typed a letter every 5 seconds for 30 seconds, three times the
# timeout: the editor stays open and keeps every letter.
run 'document.getElementById("btn-new").click(); const n = document.getElementById("f-notes"); n.focus(); return document.activeElement === n;'
[ "$result" = "true" ] || fail "the notes box did not take the focus"
focus_main
typed=
for letter in a b c d e f g; do
  xdotool type "$letter"
  typed="$typed$letter"
  last=$(date +%s%N)
  until_true "return document.getElementById(\"f-notes\").value === \"$typed\";"
  run 'return document.getElementById("lock-form").hidden && !document.getElementById("app").classList.contains("hidden");'
  [ "$result" = "true" ] || fail "the vault locked while someone was typing (after \"$typed\")"
  [ "$letter" = g ] || sleep 5
done

# Nothing typed any more: the lock screen comes at the timeout, not before,
# and without a click or the page's next poll.
until_true_reloading 'return document.readyState === "complete" && !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
took=$((($(date +%s%N) - last) / 1000000))
echo "locked ${took} ms after the last key press (timeout ${timeout} s)"
[ "$took" -ge $((timeout * 1000 - 1000)) ] || fail "locked ${took} ms after the last key, before the timeout"
[ "$took" -le $((timeout * 1000 + 2500)) ] || fail "locked ${took} ms after the last key, well after the timeout"

close_window
echo "window idle: all checks passed"
