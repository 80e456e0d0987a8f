#!/bin/sh
# The vault locking while the window is behind another one, in the real
# window: everything typed and revealed goes with the page's memory, the lock
# screen shows at once, and it has the focus when the window is in front
# again. The passphrase and the secret are typed with xdotool as a person
# would, so that they reach the program only as key presses and through the
# page's commands; the scripts run in the page never hold them.
#   window_lock.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"
here=$(dirname "$0")

passphrase='quartz lantern 7731 amber window'
secret='Vq8mZ2pL-kestrel-4406-tide'
# Types a text into a field of the page as key presses and waits until the
# page has them all (compared by length only: the script never holds it).
type_into() {
  run "const f = document.getElementById(\"$1\"); f.value = \"\"; f.focus(); return document.activeElement === f;"
  [ "$result" = "true" ] || fail "could not focus $1"
  xdotool type --delay 30 "$2"
  until_true "return document.getElementById(\"$1\").value.length === ${#2};"
}
focus_main

# An account and a secret, both typed.
run 'document.getElementById("tab-register").click(); return true;'
type_into email ann@example.com
type_into password "$passphrase"
run 'document.getElementById("btn-auth").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden");'
run 'await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return true;'
run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
type_into f-name Bank
type_into f-password "$secret"
run 'document.getElementById("btn-save").click(); return true;'
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank";'

# Lock when the window is not in front; the password revealed on its page.
run 'const s = await window.__zorvicInvoke("set_lock_settings", { settings: { idle_timeout_secs: 900, lock_on_blur: true } }); return s.lock_on_blur === true;'
[ "$result" = "true" ] || fail "lock on blur was not set"
run 'document.getElementById("btn-reveal-pw").click(); return true;'
until_true "const t = document.getElementById(\"txt-pw\"); return !!t && t.textContent.length === ${#secret};"

# Another window takes the focus. A second later the window shows nothing of
# the vault: the page has put up the lock screen, or its process has ended
# (to be replaced) and it shows nothing at all. Then the new page shows the
# lock screen.
start=$(date +%s%N)
focus_elsewhere
sleep 1
run_line 'return !document.getElementById("txt-pw") && document.getElementById("list").textContent === "" && document.getElementById("app").classList.contains("hidden");'
case $line in
  "RESULT true" | "ERROR "*) ;;
  *) fail "the vault was still on screen a second after the focus left ($line)" ;;
esac
until_true_reloading 'return document.readyState === "complete" && !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden") && document.getElementById("list").textContent === "";'
echo "the new page's lock screen up $((($(date +%s%N) - start) / 1000000)) ms after the focus left"

# Nothing of the passphrase or the secret is left in the memory of the program
# or of the page's web process.
descendants() {
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
processes=$(echo "$pid" $(descendants "$pid") | tr ' ' ',')
echo "$(for p in $(echo "$processes" | tr ',' ' '); do cat /proc/$p/comm; done | tr '\n' ' ')" | grep -q WebKitWebProces ||
  fail "no web process among the program's: $processes"
counts=$(python3 "$here/count_in_memory.py" "$processes" "$passphrase" "$secret") || fail "could not read the memory"
echo "copies left after the lock (passphrase, secret): $(echo "$counts" | awk '{print $2}' | tr '\n' ' ')"
[ "$(echo "$counts" | awk '{print $2}' | tr '\n' ' ')" = "0 0 " ] || fail "secrets left in memory after the lock: $counts"

# Back in front: the passphrase box has the focus, and typing unlocks.
focus_main
until_true 'return document.hasFocus() && document.activeElement && document.activeElement.id === "lock-password";'
type_into lock-password "$passphrase"
xdotool key Return
until_true 'return !document.getElementById("app").classList.contains("hidden") && !!document.querySelector(".item[data-name=\"Bank\"]");'

close_window
echo "window lock: all checks passed"
