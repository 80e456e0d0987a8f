#!/bin/sh
# The vault locking when the window goes behind another one, in the real
# window on the display that xvfb-run made:
#  - a second after the focus left, the window shows the lock screen and
#    nothing of the vault (the password revealed on its page included), told
#    by the program alone: the focus leaves just after one of the page's own
#    checks of the session, so that its next one is many seconds away, and the
#    page shown asks nothing in between (the fresh page that loads behind it
#    after a lock asks once as it starts);
#  - when the window is in front again (after a click on it), typing goes
#    into the passphrase box (the passphrase is typed as key presses, no
#    script puts the focus there) and Return opens the vault.
#   window_blur_lock.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"
shots="$work/shots"
mkdir -p "$shots"

passphrase='quartz lantern 7731 amber window'
secret='Vq8mZ2pL-kestrel-4406-tide'
focus_main
sign_up ann@example.com "$passphrase"
create_secret Bank ann.k "$secret"
run 'const s = await window.__zorvicInvoke("set_lock_settings", { settings: { idle_timeout_secs: 900, lock_on_blur: true } }); return s.lock_on_blur === true;'
[ "$result" = "true" ] || fail "lock on blur was not set"
run 'document.getElementById("btn-reveal-pw").click(); return true;'
until_true "const t = document.getElementById(\"txt-pw\"); return !!t && t.textContent === \"$secret\";"
snapshot "$shots/revealed.png"

# The page asks where the session stands every so many seconds; the focus
# leaves right after it has asked.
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
focus_elsewhere
sleep 1
snapshot "$shots/after-1s.png"
run 'return ["revealed " + !!document.getElementById("txt-pw"), "rows " + document.getElementById("list").textContent.length, "vault " + !document.getElementById("app").classList.contains("hidden"), "lock screen " + !document.getElementById("lock-form").hidden, "secret " + document.body.innerText.includes("kestrel")].join(", ");'
[ "$result" = '"revealed false, rows 0, vault false, lock screen true, secret false"' ] ||
  fail "a second after the focus left the vault was still on screen: $result"
# After a lock a fresh page loads behind this one, to take its place once it
# shows the same lock screen; it asks once for the constants, then for the
# session, as every page starting does. Any other asking for the session is
# the page shown finding the lock by itself.
run 'calls session_info'
now=$result
run 'calls ui_constants'
[ $((now - asked)) -le $((result - started)) ] ||
  fail "the page asked for the session meanwhile ($asked, then $now, with $((result - started)) pages started): the lock screen may be its own doing"

# What the window showed then is the lock screen as it stays.
sleep 1
snapshot "$shots/later.png"
run "differ $shots/after-1s.png $shots/later.png"
# (The fresh page may have taken the window's place in between: its box
# lacks the old one's focus ring, a few hundred pixels.)
awk "BEGIN { exit !($result < 0.01) }" || fail "the window a second after the focus left was not the lock screen ($result of the pixels differ)"
run "differ $shots/revealed.png $shots/later.png"
awk "BEGIN { exit !($result > 0.02) }" || fail "the revealed vault and the lock screen look alike ($result of the pixels differ)"

# Back in front as a person comes back: a click on the window (on the lock
# screen's title, which takes no focus: the page leaves the focus on the
# document), then the window has the focus. What is typed goes into the
# passphrase box.
run 'const r = document.getElementById("auth-title").getBoundingClientRect(); return Math.round(r.left + 4) + " " + Math.round(r.top + r.height / 2);'
at=$(echo "$result" | tr -d '"')
eval "$(xdotool getwindowgeometry --shell "$(main_window)")"
xdotool mousemove --sync $((X + ${at% *})) $((Y + ${at#* })) click 1
focus_main
xdotool type --delay 30 "$passphrase"
until_true_within 10 "return document.getElementById(\"lock-password\").value.length === ${#passphrase};"
xdotool key Return
until_true 'return !document.getElementById("app").classList.contains("hidden") && !!document.querySelector(".item[data-name=\"Bank\"]");'

close_window
echo "window blur lock: all checks passed"
