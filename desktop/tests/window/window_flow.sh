#!/bin/sh
# The end-to-end flow in the real window on the display that xvfb-run made:
# create an account, create a secret, copy its password (checked on the
# clipboard from outside with xclip, with its concealed marking), lock, unlock.
#   window_flow.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"

# Create an account through the sign-in screen.
run 'document.getElementById("tab-register").click(); document.getElementById("email").value = "ann@example.com"; document.getElementById("password").value = "correct horse battery staple"; document.getElementById("btn-auth").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden");'
decline_report_question

# Create a secret through the editor.
password='Tr0ub4dor&3-window-flow'
run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
[ "$result" = "true" ] || fail "the editor did not open"
run "document.getElementById(\"f-name\").value = \"Bank\"; document.getElementById(\"f-username\").value = \"ann.k\"; document.getElementById(\"f-password\").value = \"$password\"; document.getElementById(\"btn-save\").click(); return true;"
until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank" && !!document.querySelector(".item[data-name=\"Bank\"]");'

# Copy its password: the native side writes it to the clipboard, concealed.
run 'document.getElementById("btn-copy-pw").click(); return true;'
until_true 'return document.getElementById("toast").textContent.includes("copied");'
targets=$(xclip -o -selection clipboard -t TARGETS) || fail "xclip could not list the targets"
echo "$targets" | grep -qx 'x-kde-passwordManagerHint' || fail "no concealed marker among: $targets"
[ "$(xclip -o -selection clipboard)" = "$password" ] || fail "the clipboard does not hold the password"
[ "$(xclip -o -selection clipboard -t x-kde-passwordManagerHint)" = "secret" ] || fail "the marker is not \"secret\""
run 'return document.body.textContent.includes("Tr0ub4dor");'
[ "$result" = "false" ] || fail "copying put the password into the page"

# Lock: the page shows the lock screen by itself, without a command of its own
# (the shell tells it; a timer of the page's may find the lock first).
run 'await window.__zorvicInvoke("lock"); return true;'
until_true_within 8 'return !document.getElementById("lock-form").hidden && document.getElementById("app").classList.contains("hidden");'

# Unlock with the passphrase: the vault comes back with the secret.
run 'document.getElementById("lock-password").value = "correct horse battery staple"; document.getElementById("btn-lock-submit").click(); return true;'
until_true 'return !document.getElementById("app").classList.contains("hidden") && !!document.querySelector(".item[data-name=\"Bank\"]");'

close_window
echo "window flow: all checks passed"
