#!/usr/bin/env bash
# check-setup.sh SOURCE_DIR
# A second run of the set-up, with everything installed, must touch neither
# the network nor root: apt-get and sudo are replaced by stubs that record
# their call and fail to install. With a package reported missing, it must ask apt-get for
# that package by name and fail when apt-get fails.
set -uo pipefail
SRC=$1
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$TMP/stubs"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\ncase "$*" in *update*) exit 0 ;; esac\nexit 1\n' "$tool" "$TMP" \
    >"$TMP/stubs/$tool"
  chmod +x "$TMP/stubs/$tool"
done

for args in "" "--test" "--windows"; do
  : >"$TMP/calls"
  if ! PATH="$TMP/stubs:$PATH" bash "$SRC/tools/setup.sh" $args </dev/null >"$TMP/out" 2>&1; then
    cat "$TMP/out"
    fail "setup.sh $args failed with everything installed"
  fi
  if [ -s "$TMP/calls" ]; then
    fail "setup.sh $args called: $(cat "$TMP/calls")"
  fi
done

# dpkg-query stub: every package installed except qt6-svg-dev.
cat >"$TMP/stubs/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
[ "$last" = qt6-svg-dev ] && { echo "unknown ok not-installed"; exit 0; }
echo "install ok installed"
STUB
chmod +x "$TMP/stubs/dpkg-query"
: >"$TMP/calls"
if PATH="$TMP/stubs:$PATH" bash "$SRC/tools/setup.sh" </dev/null >"$TMP/out" 2>&1; then
  fail "setup.sh reported success although apt-get failed"
fi
grep -q "apt-get update" "$TMP/calls" || fail "no apt-get update for a missing package"
grep -q "apt-get install .*qt6-svg-dev" "$TMP/calls" || fail "qt6-svg-dev not asked for: $(cat "$TMP/calls")"
grep -q "install .*qt6-base-dev" "$TMP/calls" && fail "an installed package was asked for again"

[ "$failures" -eq 0 ] && echo "setup checks passed"
[ "$failures" -eq 0 ]
