# Counted checks for the install tests, sourced:
#   check "what is checked" COMMAND...   counts COMMAND's success, else says FAIL
#   fail "what failed"                    counts a failure found otherwise
#   checks_done NAME                      prints "NAME: N passed, M failed"; the
#                                         caller's status is 0 when none failed
failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else fail "$what"; fi
}
checks_done() {
  echo "$1: $passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}
