#!/bin/sh
# What the window tests that look into the program's memory share, sourced
# after window_driver.sh: typing a text into a field as a person does, the
# page's web processes, waiting for the one that showed the vault to end,
# and counting texts in the memory of the program and of each of its
# processes (count_in_memory.py). The texts are secrets: they are typed with
# xdotool, so that they reach the program only as key presses and through the
# page's commands (the scripts run in the page never hold them), and are never
# printed.
here=$(dirname "$0")
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

# Types a text into a field of the page as key presses and waits until the
# page has them all (compared by length only).
type_into() {
  run "const f = document.getElementById(\"$1\"); f.value = \"\"; f.focus(); return document.activeElement === f;"
  [ "$result" = "true" ] || fail "could not focus $1"
  xdotool type --delay 30 "$2" || fail "xdotool could not type"
  until_true "return document.getElementById(\"$1\").value.length === ${#2};"
}

# An account made with the passphrase $1 and a secret "Bank" whose password
# is $2, both typed; the password revealed on the secret's page, and the scan
# finding both in memory then.
typed_vault() {
  run 'back'
  [ "$result" = "true" ] || fail "the window did not get the focus"
  focus_main
  run 'document.getElementById("tab-register").click(); return true;'
  type_into email ann@example.com
  type_into password "$1"
  run 'document.getElementById("btn-auth").click(); return true;'
  until_true 'return !document.getElementById("app").classList.contains("hidden");'
  run 'await new Promise((r) => setTimeout(r, 500)); const d = document.getElementById("telemetry-dialog"); if (d.open) document.getElementById("btn-telemetry-decline").click(); return true;'
  run 'document.getElementById("btn-new").click(); return !!document.getElementById("f-name");'
  type_into f-name Bank
  type_into f-password "$2"
  run 'document.getElementById("btn-save").click(); return true;'
  until_true 'const t = document.getElementById("detail-title"); return !!t && t.textContent === "Bank";'
  run 'document.getElementById("btn-reveal-pw").click(); return true;'
  until_true "const t = document.getElementById(\"txt-pw\"); return !!t && t.textContent.length === ${#2};"
  count_copies "$1" "$2"
  echo "copies while the vault is open (pid, name, passphrase, secret):"
  cat "$work/copies"
  [ "$copies" -gt 0 ] || fail "the scan found neither the passphrase nor the secret while the vault was open"
}

# Changes the vault's passphrase from $1 to $2 on the account's form, every
# passphrase typed, and waits until the change is done; the scan finds the
# new one in memory then.
change_passphrase() {
  run 'document.getElementById("btn-change-passphrase").click(); return !!document.getElementById("pp-current");'
  [ "$result" = "true" ] || fail "the passphrase form did not open"
  type_into pp-current "$1"
  type_into pp-new "$2"
  type_into pp-confirm "$2"
  run 'document.getElementById("btn-pp-save").click(); return true;'
  until_true 'return !document.getElementById("passphrase-form") && document.getElementById("toast").textContent.includes("Passphrase changed");'
  count_copies "$2"
  [ "$copies" -gt 0 ] || fail "the scan did not find the new passphrase after the change"
}

# How often each text occurs in the memory of the program and of each of its
# processes, one line each in $work/copies: "<pid> <name> <count of each
# text>..."; $copies is the sum over all of them.
count_copies() {
  "$python" "$here/count_in_memory.py" "$pid" "$@" >"$work/counts" || fail "could not read the memory"
  tally $#
}
# The lines of $work/copies and $copies from count_in_memory.py's counts of
# $1 texts in $work/counts.
tally() {
  grep -v '^where ' "$work/counts" | awk -v texts="$1" '{ n[$1] = $2; c[$1, $3] = $4 }
    END { for (p in n) { line = p " " n[p]; for (i = 0; i < texts; i++) line = line " " (c[p, i] + 0); print line } }' \
    | sort -n >"$work/copies"
  copies=$(awk '{ for (i = 3; i <= NF; i++) s += $i } END { print s + 0 }' "$work/copies")
}

# The page's web processes below the program.
web_processes() {
  "$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import count_in_memory as c
print(" ".join(str(p) for p in c.descendants(int(sys.argv[2])) if c.process_name(p).startswith("WebKitWebProces")))' \
    "$here" "$pid"
}

# Waits until every one of the given processes has ended (90 s at most from
# $start, nanoseconds), running the script $2 in the page shown all the while:
# it must answer true.
wait_ended() {
  while :; do
    left=
    for p in $1; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && return 0
    run_line "$2"
    [ "$line" = "RESULT true" ] || fail "the screen changed while the page's process was replaced ($line)"
    [ $((($(date +%s%N) - start) / 1000000000)) -le 90 ] || fail "the web process that showed the vault did not end (${left# })"
    sleep 0.1
  done
}

# Fails unless none of the texts is in the memory of any process of the
# program, but for what WebKit leaves in the program of the bytes of the
# page's calls and their answers as it sent them on (its message buffers,
# freed unwiped: no interface of WebKit's reaches them) and the copies of the
# answers' bytes that WebKit makes in its own allocator's reservation while it
# sends them on (the engine's heap: one anonymous reservation of tens of GiB;
# the C library's heaps never pass 64 MiB, and the wiping memory's blocks are
# mapped a few at a time; also freed unwiped). $left is how many of those
# there are. $1 says when, for the log.
nothing_left() {
  when=$1
  shift
  "$python" "$here/count_in_memory.py" --where "$pid" "$@" >"$work/counts" || fail "could not read the memory"
  tally $#
  echo "copies $when (pid, name, then each text's count):"
  cat "$work/copies"
  grep '^where ' "$work/counts" >"$work/where"
  webkit_kept="^where $pid (.*(payload|args)\\\\x16|[^ ]+ [^ ]+ rw-p:\\[anon\\] [0-9]{4,}MiB )"
  others=$(awk -v p="$pid" '$1 != p { for (i = 3; i <= NF; i++) s += $i } END { print s + 0 }' "$work/copies")
  left=$(grep -Ec "$webkit_kept" "$work/where")
  elsewhere=$(($(grep -c . "$work/where") - left))
  if [ "$others" -ne 0 ] || [ "$elsewhere" -ne 0 ]; then
    cat "$work/where"
    fail "a secret was left in memory $when"
  fi
  echo "left in WebKit's message buffers and allocator in the program $when: $left"
}
