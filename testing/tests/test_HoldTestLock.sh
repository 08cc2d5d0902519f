#!/usr/bin/env bash
# The lock holder of the shell scripts (testing/hold_lock): it says "held" once it has the lock,
# keeps it while its standard input is open, and another process meanwhile cannot take it; the
# lock is free again once the holder's input ends or the holder is killed.
# usage: test_HoldTestLock.sh <pellion_hold_test_lock>
set -euo pipefail

holder=$1
name=hold-test-lock-test/$$

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

try() { "$holder" "$name" 0 </dev/null 2>&1; }  # one attempt, the lock let go at once

for end in "input ends" killed; do
    coproc FIRST { exec "$holder" "$name" 0; }
    first_pid=$FIRST_PID
    read -r -u "${FIRST[0]}" answer || answer=""
    [ "$answer" = held ] || fail "the first holder answered '$answer'"
    out=$(try) && status=0 || status=$?
    [ $status -eq 1 ] || fail "a second holder got the held lock (exit $status: $out)"
    grep -qF "$name" <<<"$out" || fail "the second holder's refusal does not name the lock: $out"
    if [ "$end" = killed ]; then
        kill -KILL "$first_pid"
    else
        eval "exec ${FIRST[1]}>&-"
    fi
    wait "$first_pid" && status=0 || status=$?
    [ "$end" = killed ] || [ $status -eq 0 ] || fail "the holder whose input ended exited with $status"
    out=$(try) && status=0 || status=$?
    [ $status -eq 0 ] && [ "$out" = held ] || fail "the lock was not free once the holder was $end (exit $status: $out)"
done

for args in "" "$name" "$name x" "$name -1"; do
    # shellcheck disable=SC2086
    "$holder" $args </dev/null 2>/dev/null && status=0 || status=$?
    [ $status -eq 2 ] || fail "arguments '$args' gave exit $status, not 2"
done

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "lock holder test passed"
