#!/bin/sh
# Pictures of the real window (WebKitGTK, as shipped) in every look and both
# themes: the sign-in screen, then the vault with one secret open, then the
# editor. Writes <out>/<screen>-<look>-<theme>.png.
#   window_screenshots.sh <zorvic-desktop-window-test> <zorvic-test-server> <out>
set -u
program=$1
server_program=$2
out=$(mkdir -p "$3" && cd "$3" && pwd)
. "$(dirname "$0")/window_driver.sh"

# Every look and theme of one screen, as <screen>-<look>-<theme>.png: the page
# is loaded again with the look in its address (the look is chosen at load),
# the theme pinned, then $2 (a script) brings the screen up. The page that
# leaves is marked, and the next script waits for one without the mark: the
# leaving page has the same look two pictures in a row, and a script run in it
# while it is replaced is cut off ("Completion handler ... no longer reachable").
pictures() {
  for look in linux macos windows ios android; do
    for theme in light dark; do
      run "window.__leaving = true; setTimeout(() => location.replace(location.pathname + \"?platform=$look\"), 50); return true;"
      until_true_reloading "return !window.__leaving && document.readyState === \"complete\" && document.documentElement.dataset.platform === \"$look\" && !!window.__zorvicInvoke;"
      run "await new Promise((r) => setTimeout(r, 700)); document.documentElement.dataset.theme = \"$theme\"; $2 await new Promise((r) => setTimeout(r, 500)); return true;"
      snapshot "$out/$1-$look-$theme.png"
    done
  done
}

pictures signin ""

run 'document.getElementById("tab-register").click(); document.getElementById("email").value = "ann@example.com"; document.getElementById("password").value = "correct horse battery staple"; document.getElementById("btn-auth").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden");'
run 'await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return true;'
run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
run 'document.getElementById("f-name").value = "Bank"; document.getElementById("f-username").value = "ann.k"; document.getElementById("f-password").value = "an example passphrase"; document.getElementById("btn-save").click(); return true;'
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank";'
pictures secret 'document.querySelector(".item[data-name=\"Bank\"]").click();'
pictures editor 'document.getElementById("btn-new").click();'

close_window
echo "window pictures in $out"
