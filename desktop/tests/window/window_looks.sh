#!/bin/sh
# How the looks lay out in the real window, where WebKitGTK places boxes its
# own way: a revealed long password is whole, wrapping inside its row clear of
# the countdown and the buttons (GNOME, at the window's own size), and the
# Windows title bar's name stands on the bar's line beside the mark.
#   window_looks.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"

long='correct-horse-battery-staple-Tr0ub4dor&3-norcal-foo!'
sign_up ann@example.com 'correct horse battery staple'
create_secret Bank ann.k "$long"

# The page again in another look, signed in: the look is chosen at load.
look() {
  run "window.__leaving = true; setTimeout(() => location.replace(location.pathname + \"?platform=$1\"), 50); return true;"
  until_true_reloading "return !window.__leaving && document.readyState === \"complete\" && document.documentElement.dataset.platform === \"$1\" && !!document.querySelector(\".item[data-name=\\\"Bank\\\"]\");"
}

# Revealed at the window's own size and narrower: whole, inside its row, on
# more lines where the row is narrower than the value, nothing over it.
for width in 1040 900; do
  run "resize $width 700"
  until_true "return window.innerWidth === $width;"
  run 'document.querySelector(".item[data-name=\"Bank\"]").click(); return true;'
  until_true 'const b = document.getElementById("btn-reveal-pw"); if (b && b.getAttribute("aria-pressed") === "false" && !b.disabled) b.click(); return !!document.getElementById("txt-pw") && document.getElementById("txt-pw").textContent.length > 0;'
  run 'const text = document.getElementById("txt-pw"); const row = text.closest("dd"); const range = document.createRange(); range.selectNodeContents(text); const lines = Array.from(range.getClientRects()); const box = row.getBoundingClientRect(); const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5; const others = [document.getElementById("timer-pw"), row.querySelector(".kv-actions")].map((e) => e.getBoundingClientRect()); const facts = { whole: text.textContent === "'"$long"'", scrolls: text.scrollWidth > text.clientWidth + 1, outside: lines.filter((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5).length, covered: lines.filter((r) => others.some((o) => meets(r, o))).length, lines: new Set(lines.map((r) => Math.round(r.top))).size }; return facts.whole && !facts.scrolls && facts.outside === 0 && facts.covered === 0 ? facts.lines : facts;'
  case $result in
    [1-9]) ;;
    *) fail "the revealed value at $width px: $result" ;;
  esac
  [ "$width" = 900 ] && [ "$result" = 1 ] && fail "the value does not wrap at 900 px"
  run 'document.getElementById("btn-reveal-pw").click(); return true;'
  until_true 'return document.getElementById("txt-pw").textContent === "";'
done
run 'resize 1040 700'
until_true 'return window.innerWidth === 1040;'

# The Windows title bar: the name is centred on the bar's line, as the mark
# is, and stands after it.
look windows
run 'const c = (r) => r.top + r.height / 2; const bar = document.getElementById("wtitle").getBoundingClientRect(); const mark = document.querySelector(".wtitle-mark").getBoundingClientRect(); const name = document.querySelector(".wtitle-name").getBoundingClientRect(); return Math.abs(c(name) - c(bar)) <= 1.5 && Math.abs(c(mark) - c(bar)) <= 1.5 && name.left >= mark.right + 4 && name.height > 0 ? true : JSON.stringify({ bar, mark, name });'
[ "$result" = "true" ] || fail "the title bar's name is not on the bar's line after the mark: $result"

close_window
echo "window looks: all checks passed"
