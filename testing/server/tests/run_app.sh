#!/bin/sh
# scripts/run-app with a stand-in application: with its port busy it stops with
# the server's message and never starts the application; with the port free it
# starts the application against a server that keeps the development vault in
# a database under $XDG_DATA_HOME, into which the vault.json of an earlier
# version (a store that server wrote) is read once.
# Usage: run_app.sh RUN_APP TEST_SERVER EARLIER_VAULT_JSON
set -eu
run_app=$1
test_server=$2
earlier_vault=$3
work=$(mktemp -d)
holder=
trap 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() {
  echo "run_app.sh: $*" >&2
  exit 1
}

mkdir -p "$work/build/testing/server" "$work/build/desktop" "$work/data"
ln -s "$test_server" "$work/build/testing/server/zorvic-test-server"
cat >"$work/build/desktop/zorvic-desktop" <<APP
#!/bin/sh
echo started >"$work/app-ran"
APP
chmod +x "$work/build/desktop/zorvic-desktop"

# A server of its own holds a port (the first `make run`).
mkfifo "$work/holder-out"
"$test_server" --port 0 >"$work/holder-out" &
holder=$!
IFS= read -r line <"$work/holder-out"
port=${line##*:}

status=0
XDG_DATA_HOME="$work/data" "$run_app" "$work/build" "$port" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "run-app went on although port $port was busy"
grep -qF "zorvic-test-server: 127.0.0.1:$port is already in use" "$work/err" ||
  fail "the server's message is not shown: $(cat "$work/err")"
grep -qF "the application was not started" "$work/err" || fail "run-app does not say it stopped: $(cat "$work/err")"
[ ! -e "$work/app-ran" ] || fail "the application was started against a busy port"

kill "$holder"
wait "$holder" || true
holder=

vault=$work/data/zorvic-dev-vault
mkdir -p "$vault"
cp "$earlier_vault" "$vault/vault.json"
XDG_DATA_HOME="$work/data" "$run_app" "$work/build" "$port" >"$work/out" 2>"$work/err" ||
  fail "run-app failed on a free port: $(cat "$work/err")"
[ -e "$work/app-ran" ] || fail "the application was not started"
grep -qF "listening on http://127.0.0.1:$port" "$work/out" || fail "no listening line: $(cat "$work/out")"
grep -qF "$vault" "$work/out" || fail "the vault's folder is not named: $(cat "$work/out")"
[ "$(stat -c %a "$vault")" = 700 ] || fail "the vault's folder is not private"
[ "$(stat -c %a "$vault/vault.sqlite3")" = 600 ] || fail "the vault's database is missing or not private"
grep -qF "$vault/vault.json was read into $vault/vault.sqlite3" "$work/err" ||
  fail "the earlier vault.json was not read in: $(cat "$work/err")"
[ ! -e "$vault/vault.json" ] || fail "the earlier vault.json is left to be read again"
cmp -s "$earlier_vault" "$vault"/vault.json.imported-* || fail "the earlier vault.json is not kept aside as it was"
echo "run_app.sh: ok"
