#!/usr/bin/env bash
# check-commands.sh BIN_DIR [EMULATOR]
# The command-line messages of zebhost and zebquery, with no display at all.
# With an emulator (wine), the Windows build's programs.
set -uo pipefail
BIN=$1
EMU=${2:-}
zebhost="\"$BIN/zebhost\""
zebquery="\"$BIN/zebquery\""
if [ -n "$EMU" ]; then
  zebhost="$EMU \"$BIN/zebhost.exe\""
  zebquery="$EMU \"$BIN/zebquery.exe\""
fi
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
failures=0

# Lines "name | expected exit code | text expected in the output | command..."
# on stdin, each run in the temporary host folder with no display at all.
check_cases() {
  while IFS='|' read -r name rc text cmd; do
    [ -z "$name" ] && continue
    out=$(cd "$TMP" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE ZEB_HOST_DIR="$TMP" \
          bash -c "$cmd" 2>&1 </dev/null)
    got=$?
    if [ "$got" -ne "$rc" ] || ! grep -qF -- "$text" <<<"$out"; then
      echo "FAIL: $name (exit $got, wanted $rc and \"$text\"):"
      echo "$out" | head -20
      failures=$((failures + 1))
    fi
  done
}

check_cases <<EOF_CASES
zebhost --help without a display|0|usage: zebhost|$zebhost --help
zebhost -h|0|--query FUNCTION|$zebhost -h
zebhost unknown option|1|usage: zebhost|$zebhost --bogus
zebquery --help explains T|0|P_TODOS: T lists every row|$zebquery --help
zebquery names an unknown function|1|unknown function "getPaises"|$zebquery getPaises "" T
zebquery unknown function lists the others|1|getMunicipio P_CDMUNICIPIO P_SGESTADO P_CDPAIS P_TODOS|$zebquery getPaises
zebquery wrong argument count|1|getPais takes 2 arguments (P_CDPAIS P_TODOS), 1 given|$zebquery getPais 0055
EOF_CASES

# The screen where no display opens: a message, never an abort inside Qt.
# (Windows always has one.)
if [ -z "$EMU" ]; then
  check_cases <<EOF_CASES
zebhost screen without a display|2|no display to open the screen on: DISPLAY não definido|$zebhost
zebhost screen on a dead X display|2|DISPLAY=:77 não responde|DISPLAY=:77 $zebhost
zebhost screen on an unknown platform|2|"nosuch" não está instalada|QT_QPA_PLATFORM=nosuch $zebhost
EOF_CASES
fi

# The example hosts' cep mode, on CEPs the sample's CEP table answers (no
# request leaves the machine), without a display.
if [ -z "$EMU" ] && [ -x "$BIN/c-host" ]; then
  ROOT=$(cd "$(dirname "$0")/../.." && pwd)
  pyhost="python3 \"$ROOT/examples/python-host/host.py\" --module \"$BIN/../lib/libzeb00400.so\""
  check_cases <<EOF_CASES
c-host cep from the CEP table|0|"neighbourhood":{"code":"0000000002","name":"Bela Vista"}|"$BIN/c-host" cep 01310100
c-host cep with a dash|0|"source":"table"|"$BIN/c-host" cep 01310-100
c-host cep not 8 digits|2|CEP inválido|"$BIN/c-host" cep 0131
EOF_CASES
  # A sanitized module cannot load into the uninstrumented interpreter.
  # (ldd's output read whole: under pipefail, grep -q leaving at the first
  # match could end ldd by SIGPIPE and make the test say "not sanitized".)
  libs=$(ldd "$BIN/../lib/libzeb00400.so" 2>/dev/null)
  if [[ $libs != *libasan* ]]; then
    check_cases <<EOF_CASES
host.py cep from the CEP table|0|"street":"Praça da Sé"|$pyhost cep 01001000
EOF_CASES
  fi
fi

[ "$failures" -eq 0 ] && echo "command checks passed"
[ "$failures" -eq 0 ]
