#!/bin/sh
# What only the real window shows, on the display that xvfb-run made: the
# list's order by name (WebKitGTK's collation differs from chromium's), its
# far rows coming on screen as it scrolls (its intersection reports) and
# named above it at a fresh start and after Escape clears a search, the
# whole fingerprint in every place at 900 and 1040 px (its fonts differ), the
# cursor in the passphrase box after locking on leaving the window (its focus
# differs), and the folder the export's save dialog opens in.
#   window_page.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"
# `run` for a script written over several lines.
run_lines() {
  run "$(printf '%s' "$1" | tr '\n' ' ')"
}
# Creates at once the secrets whose forms (name, username, project) a script's
# expression gives, and has the page list them again.
add_secrets() {
  run "const forms = $1; await Promise.all(forms.map((f) => window.__zorvicInvoke(\"create_secret\", { form: { password: \"pw-pw-pw-pw\", url: \"\", notes: \"\", fields: [], ...f } }))); document.getElementById(\"btn-refresh\").click(); return true;"
}

passphrase='correct horse battery staple'

# At 1040 by 700 the sign-in screen's foot, with its theme switch, is on screen.
run 'resize 1040 700'
until_true 'return window.innerWidth === 1040 && window.innerHeight === 700;'
run 'const r = document.getElementById("theme-switch-auth").getBoundingClientRect(); return r.height > 0 && r.bottom <= window.innerHeight;'
[ "$result" = "true" ] || fail "the theme switch is cut off at 1040x700"
run "document.getElementById(\"tab-register\").click(); document.getElementById(\"email\").value = \"ann@example.com\"; document.getElementById(\"password\").value = \"$passphrase\"; document.getElementById(\"btn-auth\").click(); return true;"
until_true 'return !document.getElementById("app").classList.contains("hidden");'
decline_report_question

# The order: by name, case and accents ignored.
run_lines 'const until = async (f) => { for (let i = 0; i < 300; i++) { if (f()) return; await new Promise((r) => setTimeout(r, 100)); } throw new Error("the editor did not save"); };
for (const name of ["émile school", "Zeta bank", "Bob VPN", "apple id", "Bob mail"]) {
  document.getElementById("btn-new").click();
  await until(() => !!document.getElementById("f-name"));
  document.getElementById("f-name").value = name;
  document.getElementById("f-password").value = "pw-" + name;
  document.getElementById("btn-save").click();
  await until(() => { const t = document.getElementById("detail-title"); return !!t && t.textContent === name; });
}
return true;'
until_true 'return document.querySelectorAll("#list .item").length === 5;'
run 'return Array.from(document.querySelectorAll("#list .item")).map((r) => r.getAttribute("data-name")).join(", ");'
[ "$result" = '"apple id, Bob mail, Bob VPN, émile school, Zeta bank"' ] || fail "the list is not in order by name: $result"
# A list longer than the screen writes its far rows as they come near: in
# this engine's own scrolling and intersection reports, scrolling to the end
# brings the last rows on screen and names them above the list, and End from
# the first row reaches the last.
add_secrets 'Array.from({ length: 160 }, (_, i) => ({ name: "row " + String(i).padStart(3, "0"), username: "", project: { action: "clear" } }))'
until_true 'return document.getElementById("span-count").textContent === "165 secrets";'
run 'const list = document.getElementById("list"); list.scrollTop = list.scrollHeight; return true;'
in_sight='const row = document.querySelector("#list .item[data-name=\"Zeta bank\"]"); if (!row) return false; const r = row.getBoundingClientRect(); const box = document.getElementById("list").getBoundingClientRect(); return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1'
until_true "$in_sight && document.getElementById(\"span-head\").textContent.endsWith(\"Zeta bank\");"
run 'const list = document.getElementById("list"); list.scrollTop = 0; return true;'
until_true 'return document.getElementById("span-head").textContent.startsWith("apple id");'
run 'document.getElementById("btn-refresh").click(); return true;'
until_true 'return !document.getElementById("list").hasAttribute("aria-busy") && !document.querySelector("#list .item[data-name=\"Zeta bank\"]");'
run 'const first = document.querySelector("#list .item[data-name=\"apple id\"]"); first.focus(); first.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true })); return true;'
until_true "$in_sight && document.activeElement === document.querySelector(\"#list .item[data-name=\\\"Zeta bank\\\"]\");"

# The range heading keeps its count on one line.
run 'const range = document.createRange(); range.selectNodeContents(document.getElementById("span-count")); return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size;'
[ "$result" = "1" ] || fail "the range heading's count wraps: $result lines"

# The names above the list are those of the first and last rows wholly in
# sight, where the blocks drawn near at first hold one row each (projects of
# one secret: the rows' pitch is unknown until a block of more is laid out),
# and after Escape clears a search whose one row was opened: the search had
# hidden the first block, and the intersection observer had stopped rendering
# it. Each check waits until every block in sight is rendered, then compares
# the names with the rows' own boxes.
head_names_rows_in_sight() {
  until_true 'const list = document.getElementById("list"); const box = list.getBoundingClientRect(); return !Array.from(list.querySelectorAll(".list-block.far:not([hidden])")).some((b) => { const r = b.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; });'
  run 'const list = document.getElementById("list"); const box = list.getBoundingClientRect(); const names = Array.from(list.querySelectorAll(".list-block:not([hidden]) > .item:not([hidden])")).filter((e) => { const r = e.getBoundingClientRect(); return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1; }).map((e) => e.getAttribute("data-name")); const head = document.getElementById("span-head").textContent; const want = names.length > 1 ? names[0] + " — " + names[names.length - 1] : names[0]; return head === want ? true : JSON.stringify({ head, want });'
  [ "$result" = "true" ] || fail "$1: the names above the list are not those of the rows in sight: $result"
}
run 'const list = document.getElementById("list"); list.scrollTop = 0; return true;'
until_true 'return document.getElementById("span-head").textContent.startsWith("apple id");'
# The projects are listed in the order they were made.
run 'window.__projects = []; for (const name of ["Banking", "Post", "Travel"]) window.__projects.push(await window.__zorvicInvoke("create_project", { name })); return true;'
add_secrets '["Bank Nordica", "MAIL FASTPOST", "Rail card"].map((name, i) => ({ name, username: "ann", project: { action: "set", project_id: window.__projects[i] } }))'
until_true 'return document.getElementById("span-count").textContent === "168 secrets" && !document.getElementById("list").hasAttribute("aria-busy");'
# The page loaded afresh draws the list once, as at start-up.
run 'window.__leaving = true; setTimeout(() => location.replace(location.pathname), 50); return true;'
until_true_reloading 'return !window.__leaving && document.readyState === "complete" && document.getElementById("span-count").textContent === "168 secrets" && !document.getElementById("list").hasAttribute("aria-busy");'
head_names_rows_in_sight "drawn at the page's start with projects of one secret"
run 'document.getElementById("filter").focus(); return true;'
focus_main
xdotool type --delay 20 fastpost || fail "xdotool could not type"
until_true 'return document.getElementById("filter").value === "fastpost" && document.getElementById("span-head").textContent === "MAIL FASTPOST";'
run 'document.querySelector("#list .item[data-name=\"MAIL FASTPOST\"]").click(); return true;'
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "MAIL FASTPOST";'
xdotool key ctrl+k || fail "xdotool could not press Ctrl+K"
until_true 'return document.activeElement === document.getElementById("filter");'
xdotool key Escape || fail "xdotool could not press Escape"
until_true 'return document.getElementById("filter").value === "" && document.querySelector("#list .list-block:not([hidden]) > .item:not([hidden])").getAttribute("data-name") === "Bank Nordica";'
head_names_rows_in_sight "after Escape cleared the search"

# The whole fingerprint, inside its box and broken only between its groups, at
# both widths: the account button's, and the sheet's key.
fingerprint_facts='const user = await window.__zorvicInvoke("session_info");
const whole = user.fingerprint;
const facts = [];
for (const id of ["acct-fp", "fingerprint"]) {
  const el = document.getElementById(id);
  const box = el.getBoundingClientRect();
  const range = document.createRange(); range.selectNodeContents(el);
  const groupsWhole = Array.from(el.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE).every((n) => { const g = document.createRange(); g.selectNodeContents(n); return new Set(Array.from(g.getClientRects()).map((r) => Math.round(r.top))).size === 1; });
  let holder = el.parentElement; while (holder && getComputedStyle(holder).overflow === "visible") holder = holder.parentElement;
  const room = holder ? holder.getBoundingClientRect() : null;
  const inside = !room || (range.getBoundingClientRect().right <= room.right + 0.5 && range.getBoundingClientRect().left >= room.left - 0.5);
  facts.push([id, el.textContent === whole, el.scrollWidth <= el.clientWidth + 1, inside, groupsWhole, box.width > 0]);
}
return JSON.stringify(facts);'
for width in 900 1040; do
  run "resize $width 700"
  until_true "return window.innerWidth === $width;"
  run 'document.getElementById("btn-account").click(); return true;'
  until_true 'return document.getElementById("btn-account").getAttribute("aria-expanded") === "true";'
  run_lines "$fingerprint_facts"
  case $result in
    *false*) fail "a fingerprint is cut short at $width px: $result" ;;
  esac
  run 'document.getElementById("btn-account").click(); return true;'
  until_true 'return document.getElementById("btn-account").getAttribute("aria-expanded") === "false";'
done
run 'resize 1040 700'

# Lock on leaving the window: coming back, typing goes into the passphrase box.
run 'await window.__zorvicInvoke("set_lock_settings", { settings: { idle_timeout_secs: null, lock_on_blur: true } }); return true;'
run 'back'
[ "$result" = "true" ] || fail "the window did not get the focus"
run 'document.getElementById("filter").focus(); return document.activeElement.id;'
run 'away'
[ "$result" = "true" ] || fail "another window did not take the focus"
run 'document.getElementById("btn-refresh").click(); return true;'
until_true 'return !document.getElementById("lock-form").hidden;'
run 'back'
[ "$result" = "true" ] || fail "the window did not get the focus back"
until_true 'return document.hasFocus() && document.activeElement === document.getElementById("lock-password");'
# What the person types goes into the box, and Enter unlocks.
xdotool type --delay 20 "$passphrase" || fail "xdotool could not type"
until_true "return document.getElementById(\"lock-password\").value === \"$passphrase\";"
xdotool key Return || fail "xdotool could not press Enter"

# Unlocked, the export's save dialog opens in the home folder.
until_true 'return !document.getElementById("app").classList.contains("hidden") && document.getElementById("span-count").textContent === "168 secrets";'
run 'await window.__zorvicInvoke("set_lock_settings", { settings: { idle_timeout_secs: null, lock_on_blur: false } }); document.getElementById("btn-export").click(); return true;'
until_true 'return !!document.getElementById("ex-account");'
run "for (const [id, v] of [[\"ex-account\", \"$passphrase\"], [\"ex-new\", \"an export passphrase\"], [\"ex-confirm\", \"an export passphrase\"]]) { const box = document.getElementById(id); box.value = v; box.dispatchEvent(new Event(\"input\", { bubbles: true })); } document.getElementById(\"btn-ex-save\").click(); return true;"
i=0
while :; do
  run chooser
  [ "$result" != "null" ] && break
  i=$((i + 1)); [ $i -le 300 ] || fail "no save dialog came up"
  sleep 0.2
done
[ "$result" = "\"$HOME\"" ] || fail "the save dialog opened in $result, not the home folder $HOME"

close_window
echo "window page: all checks passed"
