# The shared part of the display tests, sourced by display-tests.sh (the
# Linux hosts) and windows-display-tests.sh (the Windows build under Wine):
# the tally of checks, the wait for the host's end, and the operator's part,
# real key and pointer events from xdotool on the open screen. Clicks are
# quick, press and release at once, as a finger taps.
#
# The sourcing script defines host_windows: the ids of the host's visible
# windows, one a line, and has_keys WINDOW: whether keys typed now reach
# that window; it keeps the host's process id in HOST_PID. The scenarios
# return non-zero with the reason in SCENARIO_FAILURE.

passed=0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass; else fail "$what"; fi
}

# Form coordinates of what the scenarios touch.
SCREEN_STREET=(575 140)        # the street field
SCREEN_BAIRRO_LOOKUP=(290 266) # the neighbourhood's lookup key
# Lookup dialog coordinates.
LIST_FIRST_ROW=(150 126)
LIST_ESCOLHER=(696 416)
LIST_CANCELAR=(696 506)

SCENARIO_FAILURE=

# new_window EXCEPT SECONDS: the first visible window of the host's other
# than EXCEPT, waiting up to SECONDS for one.
new_window() {
  local w
  for _ in $(seq $(($2 * 10))); do
    w=$(host_windows | grep -vx "$1" | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

# gone WINDOW SECONDS: waits up to SECONDS for the window to leave the screen.
gone() {
  for _ in $(seq $(($2 * 10))); do
    # grep reads the whole list: under pipefail an early exit could end
    # xdotool by SIGPIPE and pass for "gone".
    host_windows | grep -x "$1" >/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# wait_host SECONDS: waits for the host to end; its exit code, or 124
# after killing it.
wait_host() {
  local rc
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$HOST_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$HOST_PID" 2>/dev/null; then
    kill "$HOST_PID" 2>/dev/null
    wait "$HOST_PID" 2>/dev/null
    HOST_PID=
    return 124
  fi
  wait "$HOST_PID"
  rc=$?
  HOST_PID=
  return $rc
}

# keys_to WINDOW SECONDS: waits up to SECONDS for WINDOW to take the keys.
# A window shows before its program has made it the active one; a key typed
# in between reaches the window below, which a dialog blocks.
keys_to() {
  for _ in $(seq $(($2 * 10))); do
    has_keys "$1" && return 0
    sleep 0.1
  done
  return 1
}

tap() { # tap WINDOW X Y
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# A street typed into its field, a neighbourhood picked in its lookup list
# (narrowed by typing, its row touched, then "Escolher"), F2, and the
# success message answered with Enter.
scenario_confirm() {
  local form=$1 list box
  tap "$form" "${SCREEN_STREET[@]}"
  sleep 0.2
  xdotool type --delay 40 "Rua das Flores 12"
  tap "$form" "${SCREEN_BAIRRO_LOOKUP[@]}"
  list=$(new_window "$form" 10) || { SCENARIO_FAILURE="the neighbourhood list did not open"; return 1; }
  keys_to "$list" 10 || { SCENARIO_FAILURE="the neighbourhood list did not take the keys"; return 1; }
  xdotool type --delay 40 vista
  sleep 0.2
  tap "$list" "${LIST_FIRST_ROW[@]}"
  sleep 0.2
  tap "$list" "${LIST_ESCOLHER[@]}"
  gone "$list" 5 || { SCENARIO_FAILURE="the neighbourhood list stayed open after Escolher"; return 1; }
  xdotool key F2
  box=$(new_window "$form" 20) || { SCENARIO_FAILURE="no success message"; return 1; }
  keys_to "$box" 10 || { SCENARIO_FAILURE="the success message did not take the keys"; return 1; }
  xdotool key Return
  gone "$box" 5 || { SCENARIO_FAILURE="the success message stayed open after Enter"; return 1; }
}

# double_tap WINDOW X Y MS: two taps MS ms apart at one place, as a quick
# finger gives them.
double_tap() {
  xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay "$4" 1
}

# shown WINDOW: whether the window is on the screen.
shown() {
  host_windows | grep -x "$1" >/dev/null
}

# The confirm scenario with every tap that closes or opens a window doubled,
# 80 to 250 ms apart: the second tap must do nothing. The OK of the message
# for the empty street (the keyboard below it), the neighbourhood's
# magnifier (a row of the list that opens under it), "Cancelar" ("Confirmar
# F2" below it) and "Escolher" (the clear key below it, on the street).
scenario_ghosts() {
  local form=$1 list box geometry
  tap "$form" "${SCREEN_STREET[@]}"
  sleep 0.2
  xdotool key F2
  box=$(new_window "$form" 20) || { SCENARIO_FAILURE="no message for the empty street"; return 1; }
  keys_to "$box" 10 || { SCENARIO_FAILURE="the message did not take the keys"; return 1; }
  sleep 0.6 # the operator reads it
  geometry=$(xdotool getwindowgeometry --shell "$box")
  local WIDTH HEIGHT
  eval "$(grep -E '^(WIDTH|HEIGHT)=' <<<"$geometry")"
  double_tap "$box" $((WIDTH / 2)) $((HEIGHT - 30)) 200
  gone "$box" 5 || { SCENARIO_FAILURE="the message stayed open after OK"; return 1; }
  sleep 0.3
  xdotool type --delay 40 "Rua das Flores 12"

  double_tap "$form" "${SCREEN_BAIRRO_LOOKUP[@]}" 80
  list=$(new_window "$form" 10) || { SCENARIO_FAILURE="the neighbourhood list did not open"; return 1; }
  sleep 1
  shown "$list" || { SCENARIO_FAILURE="the second tap on the magnifier chose a row"; return 1; }
  keys_to "$list" 10 || { SCENARIO_FAILURE="the neighbourhood list did not take the keys"; return 1; }
  double_tap "$list" "${LIST_CANCELAR[@]}" 150
  gone "$list" 5 || { SCENARIO_FAILURE="the neighbourhood list stayed open after Cancelar"; return 1; }
  if box=$(new_window "$form" 2); then
    SCENARIO_FAILURE="the second tap on Cancelar reached Confirmar F2"
    return 1
  fi

  tap "$form" "${SCREEN_BAIRRO_LOOKUP[@]}"
  list=$(new_window "$form" 10) || { SCENARIO_FAILURE="the neighbourhood list did not open again"; return 1; }
  keys_to "$list" 10 || { SCENARIO_FAILURE="the neighbourhood list did not take the keys"; return 1; }
  xdotool type --delay 40 vista
  sleep 0.2
  tap "$list" "${LIST_FIRST_ROW[@]}"
  sleep 0.2
  double_tap "$list" "${LIST_ESCOLHER[@]}" 250
  gone "$list" 5 || { SCENARIO_FAILURE="the neighbourhood list stayed open after Escolher"; return 1; }
  sleep 0.5

  xdotool key F2
  box=$(new_window "$form" 20) || { SCENARIO_FAILURE="no success message"; return 1; }
  keys_to "$box" 10 || { SCENARIO_FAILURE="the success message did not take the keys"; return 1; }
  xdotool key Return
  gone "$box" 5 || { SCENARIO_FAILURE="the success message stayed open after Enter"; return 1; }
}

scenario_escape() {
  xdotool mousemove --window "$1" 400 300 key Escape
}
