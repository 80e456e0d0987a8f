#!/bin/sh
# The vault locking when the window goes behind another one, in the real
# window on the display that xvfb-run made:
#  - once the focus left, the window shows the lock screen and nothing of
#    the vault (the password revealed on its page included), told by the
#    program alone: the focus leaves just after one of the page's own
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
right_after_the_page_asks
focus_elsewhere
# The lock screen comes by itself, with nothing of the vault left on screen.
until_true 'return !document.getElementById("lock-form").hidden;'
snapshot "$shots/locked.png"
run 'return ["revealed " + !!document.getElementById("txt-pw"), "rows " + document.getElementById("list").textContent.length, "vault " + !document.getElementById("app").classList.contains("hidden"), "lock screen " + !document.getElementById("lock-form").hidden, "secret " + document.body.innerText.includes("kestrel")].join(", ");'
[ "$result" = '"revealed false, rows 0, vault false, lock screen true, secret false"' ] ||
  fail "with the lock screen up the vault was still on screen: $result"
page_found_nothing_itself "the lock screen"

# What the window showed then is the lock screen as it stays.
sleep 1
snapshot "$shots/later.png"
run "differ $shots/locked.png $shots/later.png"
# (The fresh page may have taken the window's place in between: its box
# lacks the old one's focus ring, a few hundred pixels.)
awk "BEGIN { exit !($result < 0.01) }" || fail "a second later the window no longer showed the lock screen it came up with ($result of the pixels differ)"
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
# The page puts the focus into the box once the window is in front; typing
# starts then, as a person's does once they see the cursor there.
until_true 'return document.hasFocus() && document.activeElement === document.getElementById("lock-password");'
xdotool type --delay 30 "$passphrase"
until_true "return document.getElementById(\"lock-password\").value.length === ${#passphrase};"
xdotool key Return
until_true 'return !document.getElementById("app").classList.contains("hidden") && !!document.querySelector(".item[data-name=\"Bank\"]");'

close_window
echo "window blur lock: all checks passed"
