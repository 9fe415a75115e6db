# Sourced by the scripts that run the Windows build under Wine:
#   wine_prefix WINDOWS_BUILD
# sets up the Wine prefix of that build tree (WINDOWS_BUILD/wineprefix, or
# ZEB_WINEPREFIX), made on first use, and takes its lock for the rest of the
# calling script. Each build tree has its own prefix, hence its own
# wineserver: runs from other clones or other Wine programs on the machine
# share nothing with it, and stopping it stops only this run's programs.
#
# The prefix runs its programs in a Wine desktop of the screen's size, as a
# Windows session does: Wine then places, activates and focuses its windows
# itself. Without one, on an X server with no window manager, Wine waits
# 2 s for a window manager on every window it hides (a message box or a
# lookup dialog stays on the screen that long after its key was taken), and
# keys reach a window only while the pointer is over it.
wine_prefix() {
  local winbuild=$1
  export WINEPREFIX=${ZEB_WINEPREFIX:-$(cd "$winbuild" && pwd)/wineprefix}
  export WINEDEBUG=-all
  # No Mono or Gecko installers: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [ ! -e "$WINEPREFIX/.zeb-ready" ]; then
    echo "wine: making the prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    # Made with no display: the desktop below opens on the display of the
    # run that uses the prefix.
    (
      unset DISPLAY
      wine wineboot -i </dev/null >/dev/null 2>&1
      # Wine reports Windows 7 by default; Qt 6 wants 10.
      wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f </dev/null >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f </dev/null >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 1024x768 /f \
        </dev/null >/dev/null 2>&1
      wineserver -w
    )
    touch "$WINEPREFIX/.zeb-ready"
  fi
  # Whatever an earlier run left behind goes; the programs started next
  # belong to this run.
  wineserver -k 2>/dev/null || true
}

# Starts Wine's background processes (wineserver, the desktop, services)
# with their output sent away: they inherit the output of whoever starts
# them first, and would hold a caller's pipes open after it ended. Nor do
# they get the prefix's lock, which would outlive the run with them.
wine_start() {
  wineserver -p 8>&-
  wine wineboot </dev/null >/dev/null 2>&1 8>&-
}
