#!/bin/sh
# The vault locking while the window is behind another one, in the real
# window: nothing of the passphrase or of a secret created and revealed is
# left in the memory of the program or of any process of its (the page's web
# process included) once the lock screen is up; the lock screen shows at
# once, and has the focus when the window is in front again. The passphrase
# and the secret are typed with xdotool as a person would, so that they reach
# the program only as key presses and through the page's commands; the
# scripts run in the page never hold them.
#   window_lock.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"
. "$(dirname "$0")/window_memory.sh"

passphrase='quartz lantern 7731 amber window'
secret='Vq8mZ2pL-kestrel-4406-tide'

# An account and a secret, both typed; the secret revealed on its page. The
# vault locks when the window is not in front.
typed_vault "$passphrase" "$secret"
run 'const s = await window.__zorvicInvoke("set_lock_settings", { settings: { idle_timeout_secs: 900, lock_on_blur: true } }); return s.lock_on_blur === true;'
[ "$result" = "true" ] || fail "lock on blur was not set"
web_before=$(web_processes)
[ -n "$web_before" ] || fail "no web process below the program ($pid)"

# Another window takes the focus: the page puts up the lock screen at once.
start=$(date +%s%N)
run 'away'
[ "$result" = "true" ] || fail "another window did not take the focus"
until_true_within 2 'return !document.getElementById("txt-pw") && document.getElementById("list").textContent === "" && document.getElementById("app").classList.contains("hidden") && !document.getElementById("lock-form").hidden;'
echo "lock screen up $((($(date +%s%N) - start) / 1000000)) ms after the focus left"

# The page's process that held the vault ends; the lock screen stays up in
# the window all the while.
wait_ended "$web_before" 'return !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
echo "the web process that showed the vault ended $((($(date +%s%N) - start) / 1000000)) ms after the focus left"
until_true 'return document.readyState === "complete" && !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'

# Nothing of the passphrase or the secret is left in any web process, nor in
# the program, but for what WebKit keeps of the page's calls (see
# nothing_left); how long that lasts is measured below.
nothing_left "after the lock" "$passphrase" "$secret"
if [ "$left" -ne 0 ]; then
  sleep 10
  count_copies "$passphrase" "$secret"
  echo "10 s later, still locked (pid, name, passphrase, secret):"
  cat "$work/copies"
fi

# Back in front: the passphrase box has the focus, and typing unlocks.
run 'back'
[ "$result" = "true" ] || fail "the window did not get the focus back"
focus_main
until_true 'return document.hasFocus() && document.activeElement && document.activeElement.id === "lock-password";'
xdotool type --delay 30 "$passphrase" || fail "xdotool could not type"
until_true "return document.getElementById(\"lock-password\").value.length === ${#passphrase};"
xdotool key Return || fail "xdotool could not press Enter"
until_true 'return !document.getElementById("app").classList.contains("hidden") && !!document.querySelector(".item[data-name=\"Bank\"]");'

# How long what WebKit left lasts: after the unlock and some use.
if [ "$left" -ne 0 ]; then
  run 'for (let i = 0; i < 20; i++) await window.__zorvicInvoke("lock_settings"); return true;'
  count_copies "$passphrase" "$secret"
  echo "after the unlock and 20 more calls (pid, name, passphrase, secret):"
  cat "$work/copies"
fi

close_window
echo "window lock: all checks passed"
