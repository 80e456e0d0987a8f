#!/bin/sh
# Runs the shell's smoke program on the display that xvfb-run made, checks
# what the test page reports, then the clipboard from outside with xclip, and
# that closing the window ends the program with status 0.
#   smoke.sh <zorvic-desktop-smoke>
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A home of its own: the webview and the data directory write there.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
mkdir -p "$HOME"

fail() {
  echo "smoke: $*" >&2
  echo "--- program output:" >&2
  cat "$work/out" >&2
  echo "--- program errors:" >&2
  tail -n 40 "$work/err" >&2
  exit 1
}

# Waits up to 60 s for a line of the program's output that starts with $1.
wait_for() {
  i=0
  while ! grep -q "^$1" "$work/out"; do
    i=$((i + 1))
    [ $i -le 600 ] || fail "no \"$1\" from the program"
    kill -0 "$pid" 2>/dev/null || fail "the program ended early while waiting for \"$1\""
    sleep 0.1
  done
}

mkfifo "$work/orders"
"$program" <"$work/orders" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/orders"

wait_for "REPORT "
report=$(grep '^REPORT ' "$work/out")
for check in inlineScriptBlocked styleApplied hasInvoke echo echoEverySize echoNoArgs unknownRejectsWithText \
             failRejectsWithObject answerFromWorker droppedCallRejected windowSize pageSize minimumSize \
             copy ownsAfterCopy readBack openRefusedWithText dialog subFrameHasNoInvoke subFrameRefused \
             subFrameSawNoToken invokeKept hostileRefused hostileQuick hostileMemory echoAfterHostile \
             newWindowRefused stayedOnPage; do
  echo "$report" | grep -q "\"$check\":true" || fail "page check $check did not pass"
done

data="$XDG_DATA_HOME/app.zorvic.desktop"
[ -d "$data" ] || fail "the data directory was not created"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data directory is not private: $(stat -c %a "$data")"
# The web view keeps its own storage in a folder of its own.
[ -d "$data/webkit" ] || fail "the web view's storage folder was not made"
others=$(ls -A "$data" | grep -vx webkit)
[ -z "$others" ] || fail "the web view wrote beside the client's files: $others"
# The page's web process runs in WebKit's sandbox (under bubblewrap).
pgrep -P "$pid" -x bwrap >/dev/null || fail "the web process does not run in the sandbox"

# The copied value is on the clipboard as text, with the concealed marker.
targets=$(xclip -o -selection clipboard -t TARGETS) || fail "xclip could not list the targets"
echo "$targets" | grep -qx 'x-kde-passwordManagerHint' || fail "no concealed marker among: $targets"
echo "$targets" | grep -qx 'UTF8_STRING' || fail "no text target among: $targets"
[ "$(xclip -o -selection clipboard)" = "zorvic-smoke-secret" ] || fail "the clipboard does not hold the copied text"
[ "$(xclip -o -selection clipboard -t x-kde-passwordManagerHint)" = "secret" ] || fail "the marker is not \"secret\""

# Another program takes the clipboard: the application no longer owns it, and
# clearing leaves the other program's text alone.
printf 'someone else' | xclip -i -selection clipboard
# The news reaches the application through the X server: ask until it knows.
i=0
while ! grep -q '^OWNS false' "$work/out"; do
  i=$((i + 1))
  [ $i -le 50 ] || fail "the application still claims the clipboard"
  echo owns >&3
  sleep 0.1
done
echo clear >&3
wait_for "CLEARED"
[ "$(xclip -o -selection clipboard)" = "someone else" ] || fail "clearing removed another program's text"

echo close >&3
wait "$pid"
status=$?
exec 3>&-
[ $status -eq 0 ] || fail "closing the window ended the program with status $status"
# The xclip left serving the clipboard ends with the display.
echo "smoke: all checks passed"
