#!/bin/sh
# Every call of the page is answered, in the real window: a call that its
# command drops without an answer is rejected, a call to no command is
# rejected, and a call still in flight when the page is loaded again neither
# stops the program nor keeps the new page's calls from their answers.
#   window_answers.sh <zorvic-desktop-window-test> <zorvic-test-server>
set -u
program=$1
server_program=$2
. "$(dirname "$0")/window_driver.sh"

# Each settles within 5 s (a call never answered would keep it waiting).
settles() {
  run "return await Promise.race([window.__zorvicInvoke(\"$1\", {}).then((v) => \"answered \" + JSON.stringify(v), (e) => \"refused \" + String(e)), new Promise((r) => setTimeout(() => r(\"no answer\"), 5000))]);"
}
settles test_unkept
[ "$result" = '"refused Command test_unkept ended without an answer"' ] || fail "a dropped call: $result"
settles no_such_command
[ "$result" = '"refused Command no_such_command not found"' ] || fail "a call to no command: $result"
settles app_version
case $result in '"answered '*) ;; *) fail "app_version: $result" ;; esac

# A call in flight while the page is loaded again: its answer goes to a page
# that is gone; the program stays up and the new page is answered.
run 'window.__zorvicInvoke("test_hold"); window.__old = true; setTimeout(() => location.reload(), 50); return true;'
until_true_reloading 'return document.readyState === "complete" && !window.__old && !!document.getElementById("btn-auth");'
run 'release'
[ "$result" = 1 ] || fail "the call in flight was not kept: $result answered"
run 'return await window.__zorvicInvoke("test_answer_later", { ms: 10 });'
[ "$result" = "true" ] || fail "the new page's call: $result"
settles app_version
case $result in '"answered '*) ;; *) fail "app_version after the reload: $result" ;; esac

close_window
echo "window answers: all checks passed"
