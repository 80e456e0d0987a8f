#!/bin/sh
# The fresh page that takes the shown one's place after the vault has left
# the screen, as the keyboard and the session's quick turns meet it, in the
# real window:
#  - a vault that opens and locks again between two of the shell's looks at
#    the session (once a second) was on screen all the same: its page is
#    replaced too;
#  - the fresh page takes over the keyboard focus where the person left it:
#    on "Sign out instead" after Tab, Return signs out; the focus is never
#    put there by a script.
#   window_swap.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"
. "$(dirname "$0")/window_memory.sh"

passphrase='quartz lantern 7731 amber window'
lock_screen_up='return !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
sign_in_up='return !document.getElementById("auth-form").hidden && document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
page_ready="return document.readyState === \"complete\" && (() => { $lock_screen_up })();"
# Waits until the web processes $1 have ended with the lock screen up all the
# while, and the page shown is ready; keeps the processes of that page.
replaced() {
  start=$(date +%s%N)
  wait_ended "$1" "$lock_screen_up"
  until_true "$page_ready"
  web_now=$(web_processes)
  [ -n "$web_now" ] || fail "no web process below the program ($pid)"
}

focus_main
sign_up ann@example.com "$passphrase"
web_now=$(web_processes)

# The vault locks with the window in front: the lock screen puts the focus in
# its box. A person tabs to "Sign out instead" and pauses. The old page is
# held meanwhile, so that the Tabs go to the page they are meant for; then it
# is replaced, and the fresh page has the focus where the person left it.
run 'window.__zorvicInvoke("test_hold"); await window.__zorvicInvoke("lock"); return true;'
until_true "$lock_screen_up"
until_true 'return document.hasFocus() && document.activeElement === document.getElementById("lock-password");'
xdotool key Tab Tab Tab || fail "xdotool could not press Tab"
until_true 'return document.activeElement === document.getElementById("btn-lock-signout");'
run 'release'
[ "$result" = 1 ] || fail "the held call was not waiting ($result)"
focus_on_sign_out='const e = document.activeElement; return String(document.hasFocus()) + " " + (e && e.id);'
replaced "$web_now"
run "$focus_on_sign_out"
[ "$result" = '"true btn-lock-signout"' ] || fail "the fresh page's focus is not where the person left it: $result"

# Unlocked and locked again at once (as when the window goes behind another
# the moment the vault opens): the shell's next look finds it locked as
# before, but the page showed the vault in between.
run "await window.__zorvicInvoke(\"unlock\", { password: \"$passphrase\" }); await window.__zorvicInvoke(\"lock\"); return true;"
replaced "$web_now"
run "$focus_on_sign_out"
[ "$result" = '"true btn-lock-signout"' ] || fail "after the second fresh page the focus is not where the person left it: $result"

# Return on "Sign out instead" signs out.
xdotool key Return || fail "xdotool could not press Enter"
until_true "$sign_in_up"

close_window
echo "window swap: all checks passed"
