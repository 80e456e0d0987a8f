#!/bin/sh
# The vault leaving the screen in the real window, one way per run: after it,
# the web process that showed the vault ends, a fresh page showing what the
# old one showed takes its place, and nothing of the passphrase the vault was
# made with, of the one it was changed to, of a secret created and revealed,
# or of a passphrase typed on the lock screen is left in the memory of the
# program or of any process of its. The ways:
#   log-out          Log out from the open vault.
#   lock-sign-out    "Sign out instead" on the lock screen, before the fresh
#                    page has taken the old one's place.
#   wrong-passphrase a refused passphrase on the lock screen before that, then
#                    waiting: the fresh page shows the same message. Before it,
#                    text typed into the lock box (not sent) keeps the old page
#                    when the fresh one would have taken its place, and again
#                    when the shell compares the pages once more.
#   refused-after-lock
#                    the vault locks and the fresh page takes the old one's
#                    place; a wrong passphrase typed into that page's lock
#                    box is refused, and that page is replaced in turn: the
#                    newest shows the same message.
#   expired          the server no longer knows the session: the page signs
#                    out by itself.
#   unconfirmed      a passphrase change whose answer was lost after the
#                    server made it: the page signs out and says so, and the
#                    fresh page shows the same notice.
# The old page is kept from being replaced while the test acts in it by a
# call of its own left waiting ("test_hold") until the order "release".
#   window_leave.sh <zorvic-desktop-window-test> <zorvic-test-server> <way>
set -u
program=$1
server_program=$2
way=$3
server_args="--port 0 --controls"
# The shell says at debug level when it keeps the page shown.
export ZORVIC_LOG="info,zorvic_desktop::page=debug"
. "$(dirname "$0")/window_driver.sh"
. "$(dirname "$0")/window_memory.sh"

passphrase='quartz lantern 7731 amber window'
secret='Vq8mZ2pL-kestrel-4406-tide'
wrong='quartz lantern 7713 amber widow'
changed='ember orchard 5290 violet ferry'
typed_vault "$passphrase" "$secret"
change_passphrase "$passphrase" "$changed"
web_before=$(web_processes)
[ -n "$web_before" ] || fail "no web process below the program ($pid)"
texts="passphrase changed secret"

lock_screen_up='return !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'
sign_in_up='return !document.getElementById("auth-form").hidden && document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden") && document.getElementById("password").value === "";'
kept_lines() { grep -c 'the page shown stays' "$work/out"; }
hold() { run 'window.__zorvicInvoke("test_hold"); return true;'; }
release() {
  run 'release'
  [ "$result" = 1 ] || fail "the held call was not waiting ($result)"
}
lock() {
  run 'await window.__zorvicInvoke("lock"); return true;'
  until_true "$lock_screen_up"
}

start=$(date +%s%N)
case $way in
  log-out)
    run 'document.getElementById("btn-logout").click(); return true;'
    until_true "$sign_in_up"
    shown=$sign_in_up
    ;;
  lock-sign-out)
    hold
    lock
    run 'document.getElementById("btn-lock-signout").click(); return true;'
    until_true "$sign_in_up"
    release
    shown=$sign_in_up
    ;;
  wrong-passphrase)
    hold
    lock
    focus_main
    # Half a passphrase in the box when the fresh page would take the old
    # one's place: the old page stays, and so does the text.
    until_true 'return document.activeElement && document.activeElement.id === "lock-password";'
    half=${wrong%% *}
    xdotool type --delay 30 "$half" || fail "xdotool could not type"
    until_true "return document.getElementById(\"lock-password\").value.length === ${#half};"
    read_log
    kept=$(kept_lines)
    release
    # The shell compares the pages once the held call is answered, and again
    # a few seconds later with nothing new: both times the old page stays.
    for look in 1 2; do
      j=0
      until [ "$(kept_lines)" -ge $((kept + look)) ]; do
        for p in $web_before; do kill -0 "$p" 2>/dev/null || fail "the page was replaced while its lock box held text"; done
        j=$((j + 1)); [ $j -le 600 ] || fail "the shell did not compare the pages (time $look)"
        sleep 0.1
        read_log
      done
      run "return document.getElementById(\"lock-password\").value.length === ${#half};"
      [ "$result" = "true" ] || fail "the text typed into the lock box went"
      for p in $web_before; do kill -0 "$p" 2>/dev/null || fail "the page was replaced while its lock box held text"; done
    done
    # The rest of a wrong passphrase, and Return: refused.
    xdotool type --delay 30 " ${wrong#* }" || fail "xdotool could not type"
    xdotool key Return || fail "xdotool could not press Enter"
    until_true 'return document.getElementById("lock-error").textContent !== "" && document.getElementById("lock-password").value === "";'
    run 'return document.getElementById("lock-error").textContent;'
    refused=$result
    [ "$refused" != '""' ] || fail "no message for the refused passphrase"
    shown=$lock_screen_up
    texts="$texts wrong"
    ;;
  refused-after-lock)
    lock
    wait_ended "$web_before" "$lock_screen_up"
    echo "the web process that showed the vault ended $((($(date +%s%N) - start) / 1000000)) ms after the lock began"
    until_true "return document.readyState === \"complete\" && (() => { $lock_screen_up })();"
    web_before=$(web_processes)
    [ -n "$web_before" ] || fail "no web process below the program ($pid) after the first fresh page"
    # The page is held while the wrong passphrase is typed and refused, so
    # that the scan below finds it where it was typed.
    hold
    # The fresh page has the keyboard focus in its lock box, as the old one
    # had (no script puts it there): what is typed after the swap lands.
    until_true 'return document.hasFocus() && document.activeElement === document.getElementById("lock-password");'
    xdotool type --delay 30 "$wrong" || fail "xdotool could not type"
    until_true "return document.getElementById(\"lock-password\").value.length === ${#wrong};"
    xdotool key Return || fail "xdotool could not press Enter"
    until_true 'return document.getElementById("lock-error").textContent !== "" && document.getElementById("lock-password").value === "";'
    run 'return document.getElementById("lock-error").textContent;'
    refused=$result
    [ "$refused" != '""' ] || fail "no message for the refused passphrase"
    count_copies "$wrong"
    echo "copies of the refused passphrase in the fresh page's time (pid, name, count):"
    cat "$work/copies"
    [ "$copies" -gt 0 ] || fail "the scan did not find the refused passphrase before the page was replaced"
    release
    start=$(date +%s%N)
    shown=$lock_screen_up
    texts="$texts wrong"
    ;;
  expired)
    curl -sf -X POST -H 'Content-Type: application/json' \
      -d '{"method":"GET","path":"/api/secrets","status":401,"body":"{\"error\":\"session expired\",\"code\":\"unauthorized\"}","times":1}' \
      "$url/_test/faults" >/dev/null || fail "the server did not take the fault"
    run 'document.getElementById("btn-refresh").click(); return true;'
    until_true "$sign_in_up"
    shown=$sign_in_up
    ;;
  unconfirmed)
    curl -sf -X POST -H 'Content-Type: application/json' \
      -d '{"method":"POST","path":"/api/password","drop":"after_commit","times":1}' \
      "$url/_test/faults" >/dev/null || fail "the server did not take the fault"
    run 'document.getElementById("btn-change-passphrase").click(); return !!document.getElementById("pp-current");'
    [ "$result" = "true" ] || fail "the passphrase form did not open"
    # A second change, from the passphrase the first one set.
    newest='amber window 7731 quartz lantern'
    type_into pp-current "$changed"
    type_into pp-new "$newest"
    type_into pp-confirm "$newest"
    texts="$texts newest"
    run 'document.getElementById("btn-pp-save").click(); return true;'
    # The change derives two keys before its request goes, and then asks
    # the server for some seconds whether the old session still holds.
    until_true_within 300 "$sign_in_up"
    notice='const b = document.querySelector(".startup-warning > span"); return b ? b.textContent : "";'
    run "$notice"
    warned=$result
    [ "$warned" != '""' ] || fail "no notice that the change may have gone through"
    # The vault left the screen only now: the change before it (two key
    # derivations, on a busy machine tens of seconds) is not part of leaving.
    start=$(date +%s%N)
    shown=$sign_in_up
    ;;
  *) fail "no such way: $way" ;;
esac

wait_ended "$web_before" "$shown"
echo "the web process that showed the vault ended $((($(date +%s%N) - start) / 1000000)) ms after the test began to leave"
# The fresh page shows what the old one did, the refused passphrase's
# message included.
until_true "return document.readyState === \"complete\" && (() => { $shown })();"
if [ "$way" = wrong-passphrase ] || [ "$way" = refused-after-lock ]; then
  run 'return document.getElementById("lock-error").textContent;'
  [ "$result" = "$refused" ] || fail "the fresh page shows $result, not the message $refused"
fi
if [ "$way" = unconfirmed ]; then
  run "$notice"
  [ "$result" = "$warned" ] || fail "the fresh page shows $result, not the notice $warned"
fi

set --
for t in $texts; do
  case $t in
    passphrase) set -- "$@" "$passphrase" ;;
    changed) set -- "$@" "$changed" ;;
    secret) set -- "$@" "$secret" ;;
    wrong) set -- "$@" "$wrong" ;;
    newest) set -- "$@" "$newest" ;;
  esac
done
nothing_left "after $way" "$@"

close_window
echo "window leave ($way): all checks passed"
