#!/bin/sh
# Pictures of the real window (WebKitGTK, as shipped) in every look and both
# themes: the sign-in screen, then the vault with one secret open, then the
# editor. Writes <out>/<screen>-<look>-<theme>.png.
#   window_screenshots.sh <zorvic-desktop-window-test> <zorvic-test-server> <out>
# Two runs draw the same pictures: the server listens on the same port and
# starts from the same store (the browser pictures' accounts, with their
# identity keys), and every picture is of the page at rest.
set -u
program=$1
server_program=$2
out=$(mkdir -p "$3" && cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
vault_dir=$(mktemp -d)
cp "$here/../../ui-tests/harness/screenshot-vault.json" "$vault_dir/vault.json"
port=$(sed -n 's/^const SCREENSHOT_PORT = \([0-9]*\);$/\1/p' "$here/../../ui-tests/harness/screenshot-vault.js")
server_args="--port $port --database $vault_dir/vault.sqlite3 --import-json $vault_dir/vault.json"
. "$here/window_driver.sh"
trap 'cleanup; rm -rf "$vault_dir"' EXIT

# Waits for the page at rest: every finite animation and transition ended,
# two frames drawn since, no toast on show, and no focus (a caret blinks).
AT_REST='const finite = (a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity; await Promise.all(document.getAnimations().filter(finite).map((a) => a.finished.catch(() => {}))); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); if (document.activeElement) document.activeElement.blur(); const toast = document.getElementById("toast"); return !toast.classList.contains("show") && document.getAnimations().filter(finite).length === 0;'

# Writes the window's picture once two taken two seconds apart are the same:
# after a load the window's overlay scrollbar shows and then fades out by
# itself, which no script of the page can wait for.
steady_snapshot() {
  first="${1%.png}.first.png"
  second="${1%.png}.second.png"
  snapshot "$first"
  k=0
  while :; do
    sleep 2
    snapshot "$second"
    cmp -s "$first" "$second" && break
    mv "$second" "$first"
    k=$((k + 1)); [ $k -le 15 ] || fail "the picture $1 never stood still"
  done
  mv "$first" "$1"
  rm -f "$second"
}

# Every look and theme of one screen, as <screen>-<look>-<theme>.png: the page
# is loaded again with the look in its address (the look is chosen at load),
# and once $2 (a condition) holds the theme is pinned, $3 (a script) brings the
# screen up and $4 (a condition) says it is there. The page that leaves is
# marked, and the next script waits for one without the mark: the leaving page
# has the same look two pictures in a row, and a script run in it while it is
# replaced is cut off ("Completion handler ... no longer reachable").
pictures() {
  for look in linux macos windows ios android; do
    for theme in light dark; do
      [ -n "$before_each" ] && run "$before_each"
      run "window.__leaving = true; setTimeout(() => location.replace(location.pathname + \"?platform=$look\"), 50); return true;"
      until_true_reloading "return !window.__leaving && document.readyState === \"complete\" && document.documentElement.dataset.platform === \"$look\" && !!window.__zorvicInvoke && ($2);"
      run "document.documentElement.dataset.theme = \"$theme\"; $3 return true;"
      until_true "return $4;"
      until_true "$AT_REST"
      steady_snapshot "$out/$1-$look-$theme.png"
    done
  done
}

before_each=
SIGN_IN_READY='!document.getElementById("auth").classList.contains("hidden") && !!document.getElementById("server-summary").textContent'
pictures signin "$SIGN_IN_READY" "" "true"

run 'document.getElementById("tab-login").click(); document.getElementById("email").value = "ann.linux@example.com"; document.getElementById("password").value = "correct horse battery staple"; document.getElementById("btn-auth").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden");'
until_true 'const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return !d.open && !!window.__zorvicInvoke && (await window.__zorvicInvoke("telemetry_choice")).asked === true;'
run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
run 'document.getElementById("f-name").value = "Bank"; document.getElementById("f-username").value = "ann.k"; document.getElementById("f-password").value = "an example passphrase"; document.getElementById("btn-save").click(); return true;'
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank";'
# The secret's page says how long ago it was updated: it is saved again (as
# it is) before each picture, which then says "Updated just now".
before_each='const s = (await window.__zorvicInvoke("list_secrets")).find((x) => x.name === "Bank"); await window.__zorvicInvoke("update_secret", { id: s.id, form: { name: s.name, username: s.username, password: null, url: s.url, notes: s.notes, fields: [], project: { action: "clear" } } }); return true;'
BANK_LISTED='!!document.querySelector(".item[data-name=\"Bank\"]")'
pictures secret "$BANK_LISTED" 'document.querySelector(".item[data-name=\"Bank\"]").click();' '!!document.getElementById("detail-title") && document.getElementById("detail-title").textContent === "Bank" && !!document.querySelector("#sharing") && !document.querySelector("#sharing .who-loading")'
pictures editor "$BANK_LISTED" 'document.getElementById("btn-new").click();' '!!document.getElementById("f-name")'

close_window
echo "window pictures in $out"
