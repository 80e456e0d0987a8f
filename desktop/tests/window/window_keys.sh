#!/bin/sh
# The keyboard in the real window, where WebKitGTK names Shift+Tab
# "Unidentified" (GTK's ISO_Left_Tab): Tab and Shift+Tab go round the
# controls of the sign-in screen, of a dialog and of the account sheet, in
# both directions and in every look, never onto nothing, the dialog itself or
# a control under the sheet; Escape in the editor gives the focus back to the
# control that opened it, in every look.
#   window_keys.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"

# Counts the Tab keys the page has had (released), so that a check reads the
# focus only once the key's work is done; again after each load of the page.
count_tabs='if (!window.__tabs) { window.__tabs = { n: 0 }; document.addEventListener("keyup", (e) => { if (e.code === "Tab") window.__tabs.n += 1; }, true); } return window.__tabs.n;'
# What has the focus, said so that a failure reads plainly.
focused='const a = document.activeElement; if (!a || a === document.body) return "nothing"; if (a.tagName === "DIALOG") return "the dialog itself"; const name = a.id || a.getAttribute("aria-label") || a.textContent.trim().slice(0, 30); return a.closest("[inert]") ? "under the sheet: " + name : name;'
# The controls Tab can reach inside a part of the page, in order.
stops='const stops = (root) => Array.from(root.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]")).filter((e) => e.tabIndex >= 0 && !e.disabled && !e.closest("[inert]") && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden");'

# Presses a key (xdotool's name) and waits until the page has had it.
tab_key() {
  run "$count_tabs"
  before=$result
  xdotool key "$1" || fail "xdotool could not press $1"
  until_true "return window.__tabs.n > $before;"
}

# Focuses the first control of a part of the page (a selector, or the whole
# page), then checks that Shift+Tab goes round to its last and Tab back to
# the first.
round_trip() {
  run "$stops const s = stops($1); s[0].focus(); window.__first = s[0]; window.__last = s[s.length - 1]; return document.activeElement === s[0] && s.length > 1;"
  [ "$result" = "true" ] || fail "$2: its first control does not take the focus"
  tab_key shift+Tab
  run "if (document.activeElement === window.__last) return true; $focused"
  [ "$result" = "true" ] || fail "$2: Shift+Tab from the first control left the focus on $result"
  tab_key Tab
  run "if (document.activeElement === window.__first) return true; $focused"
  [ "$result" = "true" ] || fail "$2: Tab from the last control left the focus on $result"
}

focus_main
round_trip document "the sign-in screen"

# A dialog: the legal texts, opened from the sign-in screen.
run 'document.querySelector(".auth-legal [data-legal]").click(); return true;'
until_true 'return document.getElementById("legal-dialog").open;'
round_trip 'document.getElementById("legal-dialog")' "the legal dialog"
run 'document.getElementById("btn-legal-close").click(); return true;'
until_true 'return !document.getElementById("legal-dialog").open;'

sign_up ann@example.com 'correct horse battery staple'
run 'await window.__zorvicInvoke("create_secret", { form: { name: "Bank", username: "ann", password: "a-long-enough-password", url: "", notes: "", fields: [], project: { action: "clear" } } }); document.getElementById("btn-refresh").click(); return true;'
until_true 'return !!document.querySelector("#list .item[data-name=\"Bank\"]");'

# The page again in another look: the look is chosen at load.
look() {
  run "window.__leaving = true; setTimeout(() => location.replace(location.pathname + \"?platform=$1\"), 50); return true;"
  until_true_reloading "return !window.__leaving && document.readyState === \"complete\" && document.documentElement.dataset.platform === \"$1\" && !!document.querySelector(\".item[data-name=\\\"Bank\\\"]\");"
}

for platform in linux macos windows ios android; do
  look "$platform"
  focus_main
  round_trip document "$platform: the vault"
  # The account sheet holds the round: from Log out, Tab goes to the sheet's
  # first control, and Shift+Tab from there back to Log out.
  run 'document.getElementById("btn-account").click(); return true;'
  until_true 'return document.getElementById("btn-account").getAttribute("aria-expanded") === "true";'
  run "$stops const s = stops(document.getElementById(\"account-tools\")); document.getElementById(\"btn-logout\").focus(); window.__first = s[0]; return s[s.length - 1].id;"
  [ "$result" = '"btn-logout"' ] || fail "$platform: the sheet's last control is $result, not Log out"
  tab_key Tab
  run "if (document.activeElement === window.__first) return true; $focused"
  [ "$result" = "true" ] || fail "$platform: Tab from Log out left the focus on $result, not the sheet's first control"
  tab_key shift+Tab
  run "if (document.activeElement.id === \"btn-logout\") return true; $focused"
  [ "$result" = "true" ] || fail "$platform: Shift+Tab from the sheet's first control left the focus on $result"
  # Under the sheet nothing can take the focus; the account button stays
  # live, to close it again.
  run "$stops const sheet = document.getElementById(\"account-tools\"); const account = document.getElementById(\"btn-account\"); return JSON.stringify(stops(document).filter((e) => !sheet.contains(e) && e !== account).map((e) => e.id || e.getAttribute(\"aria-label\") || e.textContent.trim()).concat(account.closest(\"[inert]\") ? [\"the account button is inert\"] : []));"
  [ "$result" = '"[]"' ] || fail "$platform: with the sheet open, these can still take the focus: $result"
  run 'document.getElementById("account-backdrop").click(); return true;'
  until_true 'return document.getElementById("btn-account").getAttribute("aria-expanded") === "false";'

  # Escape in the editor: the focus goes back to what opened it: the new
  # secret button, or the secret's Edit button (in the top bar or the
  # secret's head, by the look).
  for opener in btn-new edit; do
    if [ "$opener" = edit ]; then
      run 'document.querySelector("#list .item[data-name=\"Bank\"]").click(); return true;'
      until_true 'return ["btn-bar-edit", "btn-edit"].some((id) => { const b = document.getElementById(id); return !!b && b.getClientRects().length > 0; });'
      run 'return ["btn-bar-edit", "btn-edit"].find((id) => document.getElementById(id) && document.getElementById(id).getClientRects().length > 0);'
      opener=$(echo "$result" | tr -d '"')
    fi
    run "const b = document.getElementById(\"$opener\"); b.focus(); return document.activeElement === b;"
    [ "$result" = "true" ] || fail "$platform: $opener does not take the focus"
    xdotool key Return || fail "xdotool could not press Enter"
    until_true 'const n = document.getElementById("f-name"); return !!n && document.activeElement === n;'
    xdotool key Escape || fail "xdotool could not press Escape"
    until_true 'return !document.getElementById("secret-form");'
    run "if (document.activeElement === document.getElementById(\"$opener\")) return true; $focused"
    [ "$result" = "true" ] || fail "$platform: Escape in the editor opened by $opener left the focus on $result"
  done
done

close_window
echo "window keys: all checks passed"
