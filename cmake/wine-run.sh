#!/bin/sh
# wine-run.sh PREFIX PROGRAM.exe [ARGS...]: runs a Windows program under wine in the wine prefix
# PREFIX, which is created on first use. Creating it runs no installer and opens no window (Mono
# and Gecko are declined, there is no display), and waits for no input. Parallel callers wait for
# one another while the prefix is created.
set -e
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -e "$prefix/.pakex-ready" ]; then
    mkdir -p "$prefix"
    (
        flock 9
        if [ ! -e "$prefix/.pakex-ready" ]; then
            wineboot --init </dev/null >"$prefix/wineboot.log" 2>&1
            touch "$prefix/.pakex-ready"
        fi
    ) 9>"$prefix/.pakex-lock"
fi
exec wine "$@"
