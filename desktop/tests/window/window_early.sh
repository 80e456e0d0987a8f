#!/bin/sh
# The sign-in form in the real window before the page's modules have run, as
# on a machine too busy to run them at once: the window shows the form, and a
# person chooses Create account, clicks into Email and types, with every core
# busy. The modules are held until the person is half-way through the address
# (--hold-modules), then run while the typing goes on. The account is made
# with exactly what was typed, and start-up asked the native side each of its
# questions once.
#   window_early.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
program_args=--hold-modules
. "$(dirname "$0")/window_driver.sh"

busy=
stop_busy() {
  for p in $busy; do kill "$p" 2>/dev/null; done
  busy=
}
trap 'stop_busy; cleanup' EXIT
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy="$busy $!"
done

run 'return typeof window.__zorvicTestReleaseModules === "function" && typeof window.__zorvicShowNotice === "undefined" && !document.getElementById("auth-form").hidden;'
[ "$result" = "true" ] || fail "the form is not on screen with the page's modules held ($result)"

# Clicks where the person sees the controls.
click_on() {
  run "const r = document.getElementById(\"$1\").getBoundingClientRect(); return Math.round(r.left + r.width / 2) + \" \" + Math.round(r.top + r.height / 2);"
  at=$(echo "$result" | tr -d '"')
  eval "$(xdotool getwindowgeometry --shell "$(main_window)")"
  # (Not --sync: it waits for ever when the pointer is there already.)
  xdotool mousemove $((X + ${at% *})) $((Y + ${at#* })) click 1 || fail "xdotool could not click $1"
}

email='ann@example.com'
passphrase='correct horse battery staple 1'
half=${email%%ample.com}
focus_main
# Each click is seen by the page before the next is aimed: Create account may
# move the boxes below it, and a click aimed where Email was would miss it.
click_on tab-register
until_true 'return document.getElementById("tab-register").getAttribute("aria-pressed") === "true";'
click_on email
until_true 'return document.activeElement === document.getElementById("email");'
xdotool type --delay 30 "$half" || fail "xdotool could not type"
until_true "return document.getElementById(\"email\").value.length === ${#half};"

# The modules run while the person goes on typing.
run 'window.__zorvicTestReleaseModules(); return true;'
xdotool type --delay 30 "${email#"$half"}" || fail "xdotool could not type"
until_true 'return typeof window.__zorvicShowNotice === "function";'
stop_busy
until_true "return document.getElementById(\"email\").value.length === ${#email};"
run "return [document.getElementById(\"email\").value, document.activeElement && document.activeElement.id, document.getElementById(\"tab-register\").getAttribute(\"aria-pressed\"), document.getElementById(\"btn-auth\").textContent.trim()].join(\" \");"
[ "$result" = "\"$email email true Create account\"" ] ||
  fail "after start-up the form shows $result, not what the person typed in Create account"

# On to the passphrase by the keyboard, as the typing goes on.
xdotool key Tab || fail "xdotool could not press Tab"
until_true 'return document.activeElement === document.getElementById("password");'
xdotool type --delay 30 "$passphrase" || fail "xdotool could not type"
until_true "return document.getElementById(\"password\").value.length === ${#passphrase};"
xdotool key Return || fail "xdotool could not press Enter"
until_true 'return !document.getElementById("app").classList.contains("hidden");'

# Made with what was typed: the address the native side answered with, and
# the passphrase that opens the vault again.
run 'return document.getElementById("who-email").textContent;'
[ "$result" = "\"$email\"" ] || fail "the account was made as $result, not $email"
for c in register:1 login:0 ui_constants:1 stranded_address:1 app_version:1 startup_warnings:1 server_capabilities:1; do
  run "calls ${c%:*}"
  [ "$result" = "${c#*:}" ] || fail "the page called ${c%:*} $result times, not ${c#*:}"
done
run 'await window.__zorvicInvoke("lock"); return true;'
until_true 'return !document.getElementById("lock-form").hidden;'
run "document.getElementById(\"lock-password\").value = \"$passphrase\"; document.getElementById(\"btn-lock-submit\").click(); return true;"
until_true 'return !document.getElementById("app").classList.contains("hidden");'

close_window
echo "window early: all checks passed"
