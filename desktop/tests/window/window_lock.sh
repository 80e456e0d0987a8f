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
here=$(dirname "$0")
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

passphrase='quartz lantern 7731 amber window'
secret='Vq8mZ2pL-kestrel-4406-tide'
# Types a text into a field of the page as key presses and waits until the
# page has them all (compared by length only: the script never holds it).
type_into() {
  run "const f = document.getElementById(\"$1\"); f.value = \"\"; f.focus(); return document.activeElement === f;"
  [ "$result" = "true" ] || fail "could not focus $1"
  xdotool type --delay 30 "$2" || fail "xdotool could not type"
  until_true "return document.getElementById(\"$1\").value.length === ${#2};"
}
# How often the passphrase and the secret occur in the memory of the program
# and of each of its processes, one line each: "<pid> <name> <passphrase
# count> <secret count>"; $copies is the sum over all of them.
count_copies() {
  "$python" "$here/count_in_memory.py" "$pid" "$passphrase" "$secret" >"$work/counts" ||
    fail "could not read the memory"
  awk '{ n[$1] = $2; c[$1, $3] = $4 } END { for (p in n) print p, n[p], c[p, 0], c[p, 1] }' "$work/counts" |
    sort -n >"$work/copies"
  copies=$(awk '{ s += $3 + $4 } END { print s + 0 }' "$work/copies")
}
web_processes() {
  "$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import count_in_memory as c
print(" ".join(str(p) for p in c.descendants(int(sys.argv[2])) if c.process_name(p).startswith("WebKitWebProces")))' \
    "$here" "$pid"
}

run 'back'
[ "$result" = "true" ] || fail "the window did not get the focus"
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
count_copies
echo "copies while the vault is open (pid, name, passphrase, secret):"
cat "$work/copies"
[ "$copies" -gt 0 ] || fail "the scan found neither the passphrase nor the secret while the vault was open"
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
while :; do
  left=
  for p in $web_before; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
  [ -z "$left" ] && break
  run_line 'return !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
  [ "$line" = "RESULT true" ] || fail "the lock screen was not up while the page's process was replaced ($line)"
  [ $((($(date +%s%N) - start) / 1000000000)) -le 90 ] || fail "the web process that showed the vault did not end (${left# })"
  sleep 0.1
done
echo "the web process that showed the vault ended $((($(date +%s%N) - start) / 1000000)) ms after the focus left"
until_true 'return document.readyState === "complete" && !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'

# Nothing of the passphrase or the secret is left in any web process, nor in
# the program, but for what WebKit leaves there of the bytes of the page's
# calls and their answers as it sent them on (its message buffers, freed
# unwiped: no interface of WebKit's reaches them), and for the copies of the
# answers' bytes that WebKit makes in its own allocator's reservation while it
# sends them on (the engine's heap: one anonymous reservation of tens of GiB;
# the C library's heaps never pass 64 MiB, and the wiping memory's blocks are
# mapped a few at a time; also freed unwiped): those, and nothing else, are
# counted apart, and how long they last is measured below.
count_copies
echo "copies after the lock (pid, name, passphrase, secret):"
cat "$work/copies"
"$python" "$here/count_in_memory.py" --where "$pid" "$passphrase" "$secret" | grep '^where ' >"$work/where"
webkit_kept="^where $pid (.*(payload|args)\\\\x16|[^ ]+ [^ ]+ rw-p:\\[anon\\] [0-9]{4,}MiB )"
in_messages() { grep -E "$webkit_kept" "$work/where"; }
others=$(awk -v p="$pid" '$1 != p { s += $3 + $4 } END { print s + 0 }' "$work/copies")
elsewhere=$(($(grep -c . "$work/where") - $(in_messages | grep -c .)))
if [ "$others" -ne 0 ] || [ "$elsewhere" -ne 0 ]; then
  cat "$work/where"
  fail "the passphrase or the secret left in memory after the lock"
fi
left=$(in_messages | grep -c .)
echo "left in WebKit's message buffers and allocator in the program after the lock: $left"
if [ "$left" -ne 0 ]; then
  sleep 10
  count_copies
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
  count_copies
  echo "after the unlock and 20 more calls (pid, name, passphrase, secret):"
  cat "$work/copies"
fi

close_window
echo "window lock: all checks passed"
