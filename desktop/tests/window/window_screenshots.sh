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

# Every look and theme of what the window shows now, as <screen>-<look>-<theme>.png.
pictures() {
  for look in linux macos windows ios android; do
    for theme in light dark; do
      run "document.documentElement.dataset.platform = \"$look\"; document.documentElement.dataset.theme = \"$theme\"; await new Promise((r) => setTimeout(r, 300)); return true;"
      snapshot "$out/$1-$look-$theme.png"
    done
  done
  run 'document.documentElement.dataset.platform = "linux"; delete document.documentElement.dataset.theme; return true;'
}

pictures signin

run 'document.getElementById("tab-register").click(); document.getElementById("email").value = "ann@example.com"; document.getElementById("password").value = "correct horse battery staple"; document.getElementById("btn-auth").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden");'
run 'await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return true;'
run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
run 'document.getElementById("f-name").value = "Bank"; document.getElementById("f-username").value = "ann.k"; document.getElementById("f-password").value = "an example passphrase"; document.getElementById("btn-save").click(); return true;'
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank";'
pictures secret

run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
pictures editor

close_window
echo "window pictures in $out"
