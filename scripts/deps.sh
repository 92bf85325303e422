# Installs what the build and the tests need on Debian 12 when it is missing. Sourced by the other scripts.

velunor_missing_packages() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(mingw-w64)
    command -v wine >/dev/null 2>&1 || missing+=(wine)
    dpkg -s wine32:i386 >/dev/null 2>&1 || missing+=(wine32:i386)
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
    [ -f /usr/include/pcap/pcap.h ] || missing+=(libpcap-dev)
    command -v tshark >/dev/null 2>&1 || missing+=(tshark)
    command -v tcpdump >/dev/null 2>&1 || missing+=(tcpdump)
    [ -f /usr/include/CLI/CLI.hpp ] || missing+=(libcli11-dev)
    # The dissector's byte logic is tested under 5.4 and under 5.2, the Lua of Debian's Wireshark.
    command -v lua5.4 >/dev/null 2>&1 || missing+=(lua5.4)
    command -v lua5.2 >/dev/null 2>&1 || missing+=(lua5.2)
    # velunor-records --plot draws with gnuplot; its tests skip, saying so, where it is missing.
    command -v gnuplot >/dev/null 2>&1 || missing+=(gnuplot-nox)
    # The fuzz preset: clang and its libFuzzer runtime (Debian 12's clang is clang 14).
    command -v clang++ >/dev/null 2>&1 || missing+=(clang)
    compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
        missing+=(libclang-rt-14-dev)
    command -v jq >/dev/null 2>&1 || missing+=(jq)
    # The formatting test: the tree as .clang-format writes it.
    command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
    # The tests read the tools' JSON with nlohmann-json.
    [ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
    # The installed package and its tests: man pages, the Debian package and its checks, the example
    # host's pkg-config build, the man and completion checks.
    command -v help2man >/dev/null 2>&1 || missing+=(help2man)
    command -v lintian >/dev/null 2>&1 || missing+=(lintian)
    command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
    command -v file >/dev/null 2>&1 || missing+=(file)
    command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
    command -v make >/dev/null 2>&1 || missing+=(make)
    command -v man >/dev/null 2>&1 || missing+=(man-db)
    [ -f /usr/share/bash-completion/bash_completion ] || missing+=(bash-completion)
    # The record file reader in python/ and its tests (pandas and matplotlib are optional).
    /usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || missing+=(python3-numpy)
    /usr/bin/python3 -m pytest --version >/dev/null 2>&1 || missing+=(python3-pytest)
    # Its offline install, which its tests make: a virtual environment and the build backend.
    /usr/bin/python3 -c 'import ensurepip' >/dev/null 2>&1 || missing+=(python3-venv)
    /usr/bin/python3 -c 'import flit_core' >/dev/null 2>&1 || missing+=(flit)
    # velunor-host --web: its HTTP server (Boost.Beast, header-only) and the chart library it serves;
    # its browser test drives headless chromium through chromedriver from Python.
    [ -f /usr/include/boost/beast.hpp ] || missing+=(libboost-dev)
    [ -f /usr/share/javascript/chart.js/chart.min.js ] || missing+=(libjs-chart.js)
    command -v chromium >/dev/null 2>&1 || missing+=(chromium)
    command -v chromedriver >/dev/null 2>&1 || missing+=(chromium-driver)
    /usr/bin/python3 -c "import selenium" >/dev/null 2>&1 || missing+=(python3-selenium)
    echo "${missing[@]}"
}

# What only the benchmarks need (scripts/bench.sh): a load generator, plots and the profiler. Kept apart
# so that the build and the tests do not need them.
velunor_bench_missing_packages() {
    local missing=()
    command -v stress-ng >/dev/null 2>&1 || missing+=(stress-ng)
    command -v gnuplot >/dev/null 2>&1 || missing+=(gnuplot-nox)
    command -v perf >/dev/null 2>&1 || missing+=(linux-perf)
    echo "${missing[@]}"
}

velunor_ensure_deps() {
    velunor_install_packages "$(velunor_missing_packages)"
}

velunor_ensure_bench_deps() {
    velunor_ensure_deps
    velunor_install_packages "$(velunor_bench_missing_packages)"
}

velunor_install_packages() {
    local missing="$1"
    [ -z "$missing" ] && return 0
    echo "== installing: $missing"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo="sudo"
        else
            echo "error: these packages are missing and installing them needs root: $missing" >&2
            return 1
        fi
    fi
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    # tshark's package would otherwise ask whether non-root users may capture.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
    # shellcheck disable=SC2086
    $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends $missing
}

# A throwaway Wine prefix with one wineserver kept alive for the whole run.
velunor_wine_start() {
    WINEPREFIX=$(mktemp -d /tmp/velunor-wine.XXXXXX)
    export WINEPREFIX
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # The persistent server first: once wineboot has started one, -p would be refused.
    wineserver -p
    wineboot -i >/dev/null 2>&1 || true
}

velunor_wine_stop() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
}
