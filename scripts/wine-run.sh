#!/usr/bin/env bash
# Runs a Windows program under the project's own Wine prefix.
#   scripts/wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
# The first call creates the prefix. Every call makes sure a lingering wineserver and the
# prefix's background processes run with their standard streams on /dev/null, so that they
# never hold the output pipes of the program that happened to start them (ctest would wait
# on those pipes until its time-out).
set -euo pipefail

prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEARCH=win64
export WINEDEBUG=${KESTRUM_WINEDEBUG:--all}
# KESTRUM_WINEDLLOVERRIDES adds overrides of the caller's (a stand-in system DLL of a test).
export WINEDLLOVERRIDES="mscoree,mshtml=${KESTRUM_WINEDLLOVERRIDES:+;$KESTRUM_WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

{
    flock 9
    if [ ! -f "$WINEPREFIX/.kestrum-ready" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
        wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
        touch "$WINEPREFIX/.kestrum-ready"
    fi
    # Exits 0 when it started a new server (the old one had ended), non-zero when one runs.
    # The daemons must not inherit the lock's descriptor, or they hold it for their lifetime.
    if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
        wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
} 9>"$WINEPREFIX.lock"
# Programs that wine starts on the program's behalf inherit its standard error and may outlive
# it: the desktop's explorer.exe, started by the first program of a session that asks for the
# desktop window (WinVerifyTrust does), stays until the session's last program ends. Were that
# the caller's pipe, ctest would wait on it until its time-out. So the program's standard error
# goes through a relay, which is let go once the program has ended and the relay has drained.
exec 3> >(exec cat >&2)
relay=$!
# Now and then (a few times in a thousand starts under load) wine ends with status 1 within a few
# milliseconds, before the program has run at all: such a start is tried again. No program of
# the build can end that soon having run (a process start alone takes longer).
status=0
for attempt in 1 2 3; do
    started=$(date +%s%N)
    status=0
    wine "$@" 2>&3 || status=$?
    elapsed=$(( ($(date +%s%N) - started) / 1000000 ))
    if [ "$status" -eq 0 ] || [ "$elapsed" -ge 50 ]; then
        break
    fi
    echo "wine-run: wine $1 ended with $status after ${elapsed} ms; starting it again" >&2
    sleep 0.2
done
exec 3>&-
for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$relay" 2>/dev/null || break
    sleep 0.1
done
kill "$relay" 2>/dev/null || true
exit "$status"
