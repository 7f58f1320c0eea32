# Steps the rows' command sections share; ostraRun.sh sources this file before each command.
# $T, $OSTRA, $HERE and $BUILD are set by then.

# Status 0 once standard output or standard error holds TEXT.
said() { cat "$T/out" "$T/err" 2>/dev/null | grep -aqF -- "$1"; }

# Waits until the run said TEXT, at most TENTHS tenths of a second (900 when not given); status 1
# when it never did.
wait_said() { # text [tenths]
    local i
    for i in $(seq 1 "${2:-900}"); do
        said "$1" && return 0
        sleep 0.1
    done
    return 1
}

# The visible window of process PID, empty while it has none.
window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1; }
