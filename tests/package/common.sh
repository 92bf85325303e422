# Shared by the package tests: their folders, a free UDP port, the module's settings for it, and one run
# of a host against the simulated vehicle. Sourced by a script run with `set -eu`.

# From the script's arguments BUILD_DIR SOURCE_DIR: $build and $source as absolute paths, and $work, a
# scratch folder removed on exit.
open_work() { # BUILD_DIR SOURCE_DIR NAME
    build=$(cd "$1" && pwd)
    source=$(cd "$2" && pwd)
    work=$(mktemp -d "/tmp/velunor-$3.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# free_port: a UDP port that the system hands out now. The host that then binds it may still lose a
# race: run_host tries again with another.
. "$(dirname "$0")/../system/free-port.sh"

# The module's settings for a port: a REGEDIT4 file for Linux (named by VELUNOR_REGISTRY), the registry
# key of the Wine prefix for Windows.
write_settings() { # PORT [wine]
    if [ "${2:-}" = wine ]; then
        local key='HKEY_USERS\.DEFAULT\SOFTWARE\NORVECK\5817\Velunor'
        wine reg add "$key" /v Address /t REG_SZ /d 127.0.0.1 /f >/dev/null 2>&1
        wine reg add "$key" /v Port /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    else
        printf 'REGEDIT4\n\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]\n"Address"="127.0.0.1"\n"Port"=dword:%08x\n' \
            "$1" >"$work/settings.reg"
        VELUNOR_REGISTRY="$work/settings.reg"
        export VELUNOR_REGISTRY
    fi
}

# Runs a host until it has fetched three records while the vehicle sends, and checks that it printed
# records and live values. The host command gets the port's settings; the vehicle command gets
# "--port PORT ..." appended. Three tries, each on a fresh port, in case another program takes it first.
# With "nolive" the host is not expected to print live values (it passes no parameter table).
#   run_host NAME "HOST COMMAND" "VEHICLE COMMAND" [wine|native] [nolive]
run_host() {
    local name=$1 host=$2 vehicle=$3 mode=${4:-} live=${5:-} log try port hpid vpid waited
    log="$work/$(printf '%s' "$1" | tr -c 'A-Za-z0-9' '-').log"
    for try in 1 2 3; do
        port=$(free_port)
        write_settings "$port" "$mode"
        # shellcheck disable=SC2086
        timeout 60 $host >"$log" 2>&1 &
        hpid=$!
        waited=0
        while ! grep -q "sensor 0 started" "$log" && kill -0 "$hpid" 2>/dev/null && [ $waited -lt 300 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        if grep -q "sensor 0 started" "$log"; then
            # shellcheck disable=SC2086
            # About 1.2 s of frames, some 20 records; the vehicle ends by itself, so that nothing is left
            # running (killing the launcher under Wine left the program behind in the prefix).
            $vehicle --port "$port" --rate 500 --count 600 --quiet >/dev/null 2>&1 &
            vpid=$!
            wait "$hpid" || { wait "$vpid" || true; cat "$log" >&2; echo "$name: the host failed" >&2; return 1; }
            wait "$vpid" || { echo "$name: the vehicle simulator failed" >&2; return 1; }
            break
        fi
        wait "$hpid" 2>/dev/null || true
        [ "$try" -lt 3 ] || { cat "$log" >&2; echo "$name: no sensor started" >&2; return 1; }
    done
    [ "$(grep -c '^record: sensor 0, [0-9]* bytes, [0-9]* frames' "$log")" -ge 3 ] ||
        { cat "$log" >&2; echo "$name: fewer than three records" >&2; return 1; }
    if [ "$live" = nolive ]; then
        echo "$name: $(grep -c '^record:' "$log") records"
        return 0
    fi
    grep -q '^live:.* speed [0-9.-]*;' "$log" || { cat "$log" >&2; echo "$name: no live values" >&2; return 1; }
    echo "$name: $(grep -c '^record:' "$log") records and live values"
}

# Whether tshark loads the dissector from the plugin folder DIR with no copy installed on the machine
# beside it: 0 when it does (said, with WHERE) or when that cannot be tried here (the reason is said), 1
# when it does not (tshark's errors are said).
dissector_loads() { # PLUGIN_DIR WHERE
    loads=0
    sh "$source/tests/wireshark/tshark-alone.sh" --plugins "$1" -G protocols >"$work/protocols" \
        2>"$work/protocols.err" || loads=$?
    if [ "$loads" = 77 ]; then
        sed 's/^tshark-alone.sh: skipped: /dissector: not loaded: /' "$work/protocols.err"
        return 0
    fi
    if grep -q "	velunor$" "$work/protocols"; then
        echo "dissector: $2, loaded by tshark"
        return 0
    fi
    cat "$work/protocols.err" >&2
    return 1
}
