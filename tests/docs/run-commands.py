#!/usr/bin/python3
"""The commands the documentation shows, run as shown.

Every command of a fenced shell block (```sh, bash or shell) in README.md, HACKING.md, docs/*.md,
python/README.md, examples/*/README* and tests/fixtures/**/README* runs here, block after block, in a
scratch folder laid out like a clone of the tree (its folders linked, build/linux the build under test),
with the build's programs first on the PATH as an installed package puts them. Each must end with the
exit status its text implies (0 unless EXPECTED says otherwise), and where the text says what it prints
or makes, EXPECTED checks that too. Output blocks (no shell info string) are not run.

What cannot run here is in CANNOT_RUN, each with its reason (and, where later commands need what it
makes, a stand-in). The few commands that run with a change are changed by ADJUSTED, each with its
reason; every change made is printed. FIELD_CLAIMS runs what the README's field workflows say in their
text, beside their blocks. The fixtures' READMEs give the command that made each fixture in a table:
each that runs here makes its file again, which must hold the same packets as the kept one. A table entry that no longer matches anything the docs show fails the test,
so that the tables stay those of the docs.

With --wine the build under test is the Windows build and the commands are those the docs give for it
(`wine build/windows/bin/...`), run under Wine in the WINEPREFIX of the caller; every other command is
left to the Linux build's run, and so are the claims and the fixtures.

  run-commands.py --source DIR --build DIR [--wine] [--keep]
"""
import argparse
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SHELL_INFO = {"sh", "bash", "shell"}
DOCS = ["README.md", "HACKING.md", "docs/*.md", "python/README.md", "examples/*/README*",
        "tests/fixtures/**/README*"]
# Folders the commands write into or below: copied, so that nothing lands in the tree itself.
COPIED = {"examples", "python"}


# --- the docs' commands ------------------------------------------------------------------------------

class Command:
    def __init__(self, doc, line, text, block):
        self.doc, self.line, self.text, self.block = doc, line, text, block

    def where(self):
        return "%s:%d" % (self.doc, self.line)


def strip_comment(line):
    """The line without a trailing shell comment (a # that starts a word, outside quotes)."""
    quote = None
    i = 0
    while i < len(line):
        ch = line[i]
        if quote:
            if ch == "\\" and quote == '"':
                i += 1
            elif ch == quote:
                quote = None
        elif ch == "\\":
            i += 1
        elif ch in "'\"":
            quote = ch
        elif ch == "#" and (i == 0 or line[i - 1] in " \t"):
            return line[:i].rstrip()
        i += 1
    return line.rstrip()


def shell_blocks(path, doc):
    """The commands of each fenced shell block: one per logical line, comments left out."""
    blocks = []
    fence = None
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    pending, start = "", 0
    for number, raw in enumerate(lines, 1):
        match = re.match(r"^\s*(`{3,}|~{3,})\s*([\w+-]*)", raw)
        if fence is None:
            if match:
                fence = match.group(1)
                blocks.append([] if match.group(2) in SHELL_INFO else None)
            continue
        if match and match.group(1).startswith(fence) and not match.group(2):
            fence = None
            continue
        if blocks[-1] is None:
            continue
        text = strip_comment(raw.strip()) if not raw.strip().startswith("#") else ""
        if not pending:
            start = number
        if text.endswith("\\"):
            pending += text[:-1].rstrip() + " "
            continue
        text = (pending + text).strip()
        pending = ""
        if text:
            blocks[-1].append(Command(doc, start, text, len(blocks)))
    return [block for block in blocks if block]


def docs_commands(source):
    found = []
    for pattern in DOCS:
        for path in sorted(glob.glob(os.path.join(source, pattern), recursive=True)):
            doc = os.path.relpath(path, source)
            found.append((doc, shell_blocks(path, doc)))
    return found


# --- the tables --------------------------------------------------------------------------------------

class Rule:
    """A regular expression over a command as the docs show it; counts the commands it matched."""

    def __init__(self, pattern, optional=False):
        self.pattern = pattern
        self.regex = re.compile(pattern)
        self.optional = optional
        self.used = 0

    def matches(self, text):
        if self.regex.search(text):
            self.used += 1
            return True
        return False


class CannotRun(Rule):
    def __init__(self, pattern, reason, stand_in=None, optional=False):
        super().__init__(pattern, optional)
        self.reason, self.stand_in = reason, stand_in


class Adjusted(Rule):
    def __init__(self, pattern, replacement, reason, when=None):
        super().__init__(pattern)
        self.replacement, self.reason, self.when = replacement, reason, when


class Expected(Rule):
    """What a command must do: its exit status, text it prints (stdout and stderr together, @PORT@ the
    test's port), files it makes (with their first bytes), and further checks.
      ready:       a command run with & is waited for until it prints this before the next one starts;
                   at the end of its block it gets SIGINT (a user's Ctrl-C) and must end with `status`
      interrupt:   a command that runs until stopped gets SIGINT once it prints this
      absent:      text it must not print
      cwd, setup:  where it runs (a folder of the scratch) and what is made there first
    """

    def __init__(self, pattern, status=0, out=(), absent=(), makes=(), check=None, ready=None, interrupt=None,
                 cwd=None, setup=None, skip_unless=None, optional=False):
        super().__init__(pattern, optional)
        self.absent = list(absent)
        self.status, self.out, self.makes, self.check = status, list(out), list(makes), check
        self.ready, self.interrupt, self.cwd, self.setup = ready, interrupt, cwd, setup
        self.skip_unless = skip_unless


class Context:
    """The scratch clone, its port and the environment the commands run in."""

    def __init__(self, source, build, root, tshark_alone):
        self.source, self.build, self.root = source, build, root
        self.port = free_udp_port()
        self.prefix = os.path.join(root, "P")
        self.tshark_alone = tshark_alone
        self.wine = False  # the Windows build's commands, under Wine
        home = os.path.join(root, "home")
        tmp = os.path.join(root, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        self.settings = os.path.join(root, "settings.reg")
        write_settings(self.settings, self.port)
        libdir = cache_value(build, "CMAKE_INSTALL_LIBDIR") or "lib"
        self.env = dict(os.environ)
        self.env.update({
            # Then the system's own folders before whatever else this shell has (a personal Python, say):
            # the docs are written for Debian's python3 and its packages.
            "PATH": os.pathsep.join([os.path.join(build, "bin"), "/usr/local/bin", "/usr/bin", "/bin",
                                     os.environ.get("PATH", "")]),
            # Tools the way a user of this machine has them, but with no personal Wireshark plug-ins
            # and no state of earlier runs.
            "HOME": home,
            "TMPDIR": tmp,
            # The module's settings: the test's port, for every command that listens on the default.
            "VELUNOR_REGISTRY": self.settings,
            # The docs' install prefix P is outside the loader's folders: its pkg-config files, as the
            # doc says to name them.
            "PKG_CONFIG_PATH": os.path.join(self.prefix, libdir, "pkgconfig"),
            # pip installs from the folder given, never from the network.
            "PIP_NO_INDEX": "1",
            "PYTHONDONTWRITEBYTECODE": "1",
        })
        for name in ("VELUNOR_STATE_DIR", "VELUNOR_RECORDS", "PYTHONPATH"):
            self.env.pop(name, None)

    def fill(self, text):
        return text.replace("@PORT@", str(self.port)).replace("@PORTHEX@", "%08x" % self.port) \
            .replace("@PREFIX@", self.prefix).replace("@TSHARK@", self.tshark_alone or "tshark")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_settings(path, port):
    with open(path, "w") as stream:
        stream.write('REGEDIT4\n\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]\n'
                     '"Address"="127.0.0.1"\n"Port"=dword:%08x\n' % port)


def cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as stream:
            for line in stream:
                match = re.match(r"^%s:[A-Z]*=(.*)$" % re.escape(name), line)
                if match:
                    return match.group(1)
    except OSError:
        pass
    return None


# Stand-ins for what a command that cannot run here would have made.
def capture_stand_in(ctx, folder):
    """vehicle.pcap as `tcpdump -i any -w vehicle.pcap udp port 3100` makes it of a loopback run: the
    fixture made by that command line (Linux cooked v2, 90 datagrams of the simulator with faults)."""
    shutil.copy(os.path.join(ctx.source, "tests/fixtures/capture/tcpdump-any.pcap"),
                os.path.join(folder, "vehicle.pcap"))


CLEAN_DRIVE = ["--rate", "500", "--count", "300", "--seed", "3"]


def field_run(ctx, folder, vehicle=CLEAN_DRIVE):
    """drive.vrec and vehicle.pcap of one run, as the field workflow has them (a capture taken while
    velunor-host --save received): velunor-host --save receiving what velunor-vehicle sends, which keeps
    what it sent (--pcap-out). A live capture needs root."""
    os.makedirs(folder, exist_ok=True)
    port = ctx.field_port = free_udp_port()
    settings = os.path.join(folder, "field.reg")
    write_settings(settings, port)
    env = dict(ctx.env, VELUNOR_REGISTRY=settings)
    with open(os.path.join(folder, "host.log"), "w+") as log:
        host = subprocess.Popen(["velunor-host", "--save", "drive.vrec", "--parameters", "none"], cwd=folder,
                                env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_for(log, r"^ready", host, 30):
            host.kill()
            raise RuntimeError("the field run's velunor-host did not start: " + read_all(log))
        subprocess.run(["velunor-vehicle", "--port", str(port)] + vehicle + ["--pcap-out", "vehicle.pcap", "--quiet"],
                       cwd=folder, env=env, check=True, stdout=subprocess.DEVNULL, timeout=60)
        host.send_signal(signal.SIGINT)
        if host.wait(timeout=30) != 0:
            raise RuntimeError("the field run's velunor-host failed: " + read_all(log))


def installed_prefix(ctx, folder):
    """P, the docs' install prefix: `cmake --install build/linux --prefix P`, once."""
    if not os.path.isdir(ctx.prefix):
        subprocess.run(["cmake", "--install", ctx.build, "--prefix", ctx.prefix], check=True,
                       stdout=subprocess.DEVNULL, env=ctx.env, timeout=120)


def python_venv(ctx, folder):
    """A virtual environment first on the PATH, with Debian's packages (numpy, pytest, setuptools), so
    that pip installs into the scratch folder, not into the system."""
    venv = os.path.join(ctx.root, "venv")
    if not os.path.isdir(venv):
        subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True,
                       env=ctx.env, timeout=120)
        ctx.env["PATH"] = os.path.join(venv, "bin") + os.pathsep + ctx.env["PATH"]
        ctx.env["VIRTUAL_ENV"] = venv


CANNOT_RUN = [
    CannotRun(r"^scripts/test\.sh\b", "the whole suite, which runs this test"),
    CannotRun(r"^cmake --preset linux && cmake --build --preset linux.* && ctest --preset linux",
              "configures, builds and tests the whole tree, this test included"),
    CannotRun(r"^scripts/bench\.sh\b", "the benchmarks: minutes on a quiet machine (about 2 with --quick, "
              "20 with --windows)"),
    CannotRun(r"--windows\b|--preset windows|build/windows|^wine ",
              "the Windows build: another preset, run under Wine"),
    CannotRun(r"^tcpdump -i any -w vehicle\.pcap ", "a live capture needs root; vehicle.pcap stands in: "
              "tests/fixtures/capture/tcpdump-any.pcap, made by this command line", stand_in=capture_stand_in),
    CannotRun(r"^(tcpdump|dumpcap) ", "a live capture needs root, and its packets' times are its own"),
    CannotRun(r"^apt(-get)? install\b", "installs into the system, as root"),
    CannotRun(r"--prefix /opt/\S*", "writes to /opt, as root; docs/host-interface.md's install into a "
              "prefix P runs here, into the scratch folder"),
    CannotRun(r"(^|[\s;&|])(python3 -m )?pip3? install\b(?!.*--no-build-isolation)",
              "pip fetches its build tools from the network", optional=True),
]

ADJUSTED = [
    Adjusted(r"(?<![\w-])--port 3100\b", "--port @PORT@", "a free port of the test's own, never a fixed one"),
    Adjusted(r"dword:00000c1c", "dword:@PORTHEX@", "the settings file's port: the test's own"),
    Adjusted(r"^velunor-vehicle (?!.*(?<![\w-])--port )", "velunor-vehicle --port @PORT@ ",
             "velunor-vehicle sends to port 3100 unless told: the test's own port"),
    Adjusted(r"(--simulate --duration) 60\b", r"\1 2", "a 2 s drive for the 60 s one: the test's time"),
    Adjusted(r"^(velunor-vehicle --port \S+) --duration 5$", r"\1 --duration 1",
             "1 s of frames for 5: the test's time"),
    Adjusted(r"(=|\s)P(\s|/|$)", r"\1@PREFIX@\2", "P, the doc's install prefix: one in the scratch folder"),
    Adjusted(r"^tshark ", "@TSHARK@ ", "through tests/wireshark/tshark-alone.sh, so that an installed copy of "
             "the dissector is not loaded beside the tree's", when=lambda ctx: ctx.tshark_alone),
]


# Under --wine: the commands the docs give for the Windows build, and what else they leave to the Linux run.
WINE_RUNS = re.compile(r"^wine build/windows/bin/")
WINE_CANNOT_RUN = [
    CannotRun(r"^(cmake --preset windows|scripts/demo\.sh --windows)",
              "configures and builds the tree's own Windows build; the build under test is that build"),
]
WINE_ADJUSTED = [
    Adjusted(r"(?<![\w-])--port 3100\b", "--port @PORT@", "a free port of the test's own, never a fixed one"),
    Adjusted(r"^(wine build/windows/bin/velunor-host\.exe)(?!.*(?<![\w-])--port )", r"\1 --port @PORT@",
             "the module would listen on the stored port: the test's own, put in the prefix's registry for "
             "the run"),
    Adjusted(r"(--simulate --duration) 5$", r"\1 2", "a 2 s drive for the 5 s one: the test's time"),
]
WINE_EXPECTED = [
    Expected(r"^wine build/windows/bin/velunor-host\.exe --simulate --duration 5$",
             out=[r"^ready +1 sensor\(s\) started; the module listens on UDP port @PORT@",
                  r"^record +sensor 0: kind-1 batch, 25 frames", r"^exit +status 0"]),
    Expected(r"^wine build/windows/bin/velunor-host\.exe --port 3100 --address 192\.168\.10\.20$",
             interrupt=r"^ready", out=[r"^ready .*listens on UDP port @PORT@ \(address 192\.168\.10\.20\)",
                                       r"^exit +status 0"]),
]


def gnuplot_present(ctx):
    return None if shutil.which("gnuplot") else "gnuplot is not installed (scripts/deps.sh installs it)"


# CMake ties a build folder to the path of the tree that configured it, and takes a linked copy's
# CMakeLists.txt for the tree's: a configure from the scratch folder would rewrite the build with the
# scratch folder's paths. Commands that configure run in the tree itself (they write nothing else there),
# and only when the build under test is the tree's build/linux. The scratch folder's own CMakeLists.txt is
# a copy, so that a configure there fails rather than rewrites the build.
CONFIGURES = re.compile(r"(^|[;&|(]\s*)(cmake --preset|scripts/demo\.sh)\b")


def in_tree_refused(ctx):
    if os.path.realpath(ctx.build) != os.path.realpath(os.path.join(ctx.source, "build/linux")):
        return "it configures the tree's own build/linux, and the build under test is another"
    return None


def missing_program(ctx, text):
    """The program a command starts, where it is not installed (scripts/deps.sh installs them); the tree's
    own programs are never missing, they fail."""
    words = [word for word in text.split() if not re.match(r"^\w+=", word)]
    if words and "/" not in words[0] and words[0] != "." and not words[0].startswith("velunor") and \
            not shutil.which(words[0], path=ctx.env["PATH"]) and \
            not subprocess.run(["bash", "-c", 'type -t "$1"', "bash", words[0]], env=ctx.env,
                               capture_output=True).stdout.strip():
        return "%s is not installed (scripts/deps.sh installs it)" % words[0]
    return None


def demo_runnable(ctx):
    missing = subprocess.run(["bash", "-c", ". scripts/deps.sh; velunor_missing_packages"], cwd=ctx.source,
                             capture_output=True, text=True).stdout.strip()
    return "it would install the missing " + missing if missing else None


def pps_cap_kept(ctx, result):
    """--pps 5000: 900 datagrams take no less than 899 gaps of 0.2 ms (the rate reached is printed)."""
    match = re.search(r"replayed (\d+) datagrams .* in ([\d.]+) s", result.output)
    if not match:
        return ["no summary"]
    count, seconds = int(match.group(1)), float(match.group(2))
    result.note = "%d datagrams in %.3f s: %.0f a second" % (count, seconds, count / seconds if seconds else 0)
    return [] if seconds >= (count - 1) / 5000.0 else ["faster than --pps 5000 allows: " + result.note]


def all_left_out(ctx, result):
    """Each of the capture's 90 datagrams is said to be outside the window, to another port or from
    another address."""
    match = re.search(r"selected per pass: 0 \(left out: (\d+) outside --start/--end, (\d+) to another port, "
                      r"(\d+) from another address\)", result.output)
    if not match or sum(map(int, match.groups())) != 90:
        return ["the 90 datagrams left out are not all accounted for"]
    return []


def csv_columns(ctx, result):
    """The CSV's columns as the README lists them."""
    with open(os.path.join(result.cwd, "drive.csv")) as stream:
        header = stream.readline().strip()
    wanted = "record,tick,sensor,kind,sequence,vehicle_ms,checksum,type0,type1,type2,type4,type6,type7,run,fetched"
    return [] if header == wanted else ["drive.csv's columns are %s, the README says %s" % (header, wanted)]


def against_whole(ctx, result):
    """Every datagram of the run is accounted for and none was lost, and the saved records are what the
    module's code makes of the captured frames."""
    problems = []
    match = re.search(r"(\d+) datagram\(s\) sent: (\d+) saved, (\d+) refused, (\d+) dropped with their batch, "
                      r"(\d+) dropped or lost, (\d+) never received, (\d+) in records not saved, (\d+) in the "
                      r"batch open at the end", result.output)
    if not match:
        return ["no account of the run"]
    counts = [int(value) for value in match.groups()]
    if counts[0] != 300 or sum(counts[1:]) != 300 or counts[2] or counts[3] or counts[4] or counts[5]:
        problems.append("the 300 datagrams sent are not all saved or waiting: " + match.group(0))
    same = re.search(r"(\d+) of (\d+) saved record\(s\) are byte for byte", result.output)
    if not same or same.group(1) != same.group(2) or same.group(1) == "0":
        problems.append("the saved records are not all what the module's code makes of the capture")
    return problems


LISTED_RUN = r"^run +1: velunor-host 2\.0\.0, address 127\.0\.0\.1, port @PORT@, started [\dT:.Z-]+, \d+ record\(s\)$"
LISTED_RECORD = r"^record +#0 sensor 0: kind-1 batch, 25 frames, 3308 bytes, .*, frames #0\.\.#24, none missing, sound$"
SUMMARY = r"^summary +1 run\(s\), (\d+) record\(s\) \(\1 sound\), \d+ frame\(s\), 0 missing"
EXPECTED = [
    # README
    Expected(r"^scripts/demo\.sh$", skip_unless=demo_runnable,
             out=[r"^ready +1 sensor\(s\) started; the module listens on UDP port @PORT@",
                  r"^record +sensor 0: kind-1 batch, 25 frames", r"^record +sensor 0: kind-2 batch, 5 frames",
                  r"^parameters ", r"^health +sensor 0: healthy", r"^summary +\d+ record\(s\) in [\d.]+ s",
                  r"^exit +status 0"]),
    Expected(r"^build/linux/bin/velunor-host --port 3100 --address 192\.168\.10\.20$", interrupt=r"^ready",
             out=[r"^ready .*listens on UDP port @PORT@ \(address 192\.168\.10\.20\)", r"^exit +status 0"]),
    Expected(r"^velunor-vehicle --replay vehicle\.pcap$",
             out=[r"replayed 90 datagrams of vehicle\.pcap to 127\.0\.0\.1:@PORT@ in [\d.]+ s, 1 pass\(es\)"]),
    Expected(r"^velunor-vehicle --replay vehicle\.pcap --speed 0 --loop 10 --pps 5000$",
             out=[r"replayed 900 datagrams .*, 10 pass\(es\), speed 0 \(as fast as possible\), at most 5000/s"],
             absent=[r"cap the rate with --pps"], check=pps_cap_kept),
    Expected(r"^velunor-vehicle --replay vehicle\.pcap --replay-from 10\.0\.0\.2 --replay-port 3100 "
             r"--start 60 --end 90$", status=2,
             out=[r"nothing to replay in vehicle\.pcap"], check=all_left_out),
    Expected(r"^tshark -X lua_script:tools/wireshark/velunor\.lua -r vehicle\.pcap$",
             out=[r"127\.0\.0\.1 → 127\.0\.0\.1 +VELUNOR 176 Velunor kind 1 #0, 5 value\(s\)",
                  r"VELUNOR 176 Velunor kind 2 #0, 1 value\(s\)", r"Velunor network frame is invalid"]),
    Expected(r"^velunor-host --simulate --duration 60 --save drive\.vrec$", makes=[("drive.vrec", None)],
             out=[r"^exit +status 0"]),
    Expected(r"^velunor-records drive\.vrec$", out=[LISTED_RUN, LISTED_RECORD, SUMMARY]),
    Expected(r"^velunor-records drive\.vrec --values$",
             out=[LISTED_RECORD, r"^  frame +#0 \(vehicle 0 ms\): type 1 = [\d.]+, type 2 = ", SUMMARY]),
    Expected(r"^velunor-records drive\.vrec --csv drive\.csv$", makes=[("drive.csv", b"record,")],
             out=[r"^csv +wrote \d+ row\(s\) to drive\.csv$"], absent=[r"^record "], check=csv_columns),
    Expected(r"^velunor-records drive\.vrec --plot drive\.png --param speed --param rpm$",
             makes=[("drive.png", b"\x89PNG")], out=[r"^plot +wrote drive\.png$"], absent=[r"^record "],
             skip_unless=gnuplot_present),
    Expected(r"^velunor-records drive\.vrec --against vehicle\.pcap$", cwd="against", setup=field_run,
             check=against_whole),
    Expected(r"^cmake --build build/linux --target package$",
             makes=[("build/linux/packages/velunorvc_2.0.0-1_amd64.deb", b"!<arch>"),
                    ("build/linux/packages/velunorvc-dbgsym_2.0.0-1_amd64.ddeb", b"!<arch>"),
                    ("build/linux/packages/velunorvc-2.0.0-linux-x86_64.tar.gz", b"\x1f\x8b")]),
    # HACKING.md
    Expected(r"^ctest --preset linux -R unit_link$", out=[r"100% tests passed, 0 tests failed out of 1"]),
    # docs/host-interface.md
    Expected(r"^cmake -S examples/library-host -B build-example -DCMAKE_PREFIX_PATH=P", setup=installed_prefix,
             makes=[("build-example/velunor-example-host", b"\x7fELF")]),
    Expected(r"^g\+\+ -std=c\+\+17 ", setup=installed_prefix, makes=[("velunor-example-host", b"\x7fELF")]),
    Expected(r"\./build-example/velunor-example-host &$", ready=r"^sensor 0 started",
             out=[r"^host library 2\.0\.0$", r"^module @PREFIX@/lib/[\w-]+/libVelunorVC\.so\.2, version 2\.0$",
                  r"^settings: settings file \S+/velunor\.reg: key found, Address=127\.0\.0\.1, Port=@PORT@$",
                  r"^log 1: \[VelunorVC\] Startup \(Index: 0, AutoStart: 0\)$", r"^sensor 0 started$",
                  r"^record: sensor 0, 3308 bytes, 25 frames of kind 1, tick \d+$",
                  r"^record: sensor 0, 748 bytes, 5 frames of kind 2, tick \d+$",
                  r"^live: outside temperature [\d.-]+; speed [\d.-]+; odometer [\d.-]+; engine speed [\d.-]+; "
                  r"coolant [\d.-]+; heading [\d.-]+;$",
                  r"^log 1: \[VelunorVC\] Shutdown \(Index: 0\)\.$", r"^stopped after \d+ records$"]),
    # python/README.md
    Expected(r"(^|\s)pip3? install\b.*--no-build-isolation", setup=python_venv, optional=True),
]


# --- the README's field workflows, as their text says ------------------------------------------------

def param_filter(ctx, result):
    """Frames the filter finds carry a speed and some value above 100, and among them speeds not above
    100: it is not a filter of speeds above 100."""
    rows = [line.split("\t") for line in result.stdout.splitlines() if line.strip()]
    if not rows:
        return ["the filter found no frame"]
    slow = 0
    for types, values in rows:
        pairs = list(zip(types.split(","), [float(value) for value in values.split(",")]))
        if not any(t == "1" for t, _ in pairs) or not any(v > 100 for _, v in pairs):
            return ["a frame without a speed or without a value above 100: %s" % pairs]
        slow += any(t == "1" and v <= 100 for t, v in pairs)
    result.note = "%d frames found, %d of them with a speed of 100 or less" % (len(rows), slow)
    return [] if slow else ["every frame found has a speed above 100: " + result.note]


def pairs_in_order(ctx, result):
    rows = [line.split("\t") for line in result.stdout.splitlines() if line.strip()]
    bad = [row for row in rows if len(row) != 2 or len(row[0].split(",")) != len(row[1].split(","))]
    if not rows or bad:
        return ["types and values do not pair up: %s" % (bad[:2] or "no rows")]
    return []


def installed_dissector(ctx, folder):
    """The dissector where Wireshark loads it by itself (the personal folder of the scratch HOME), as an
    installed package puts it in the global one."""
    plugins = os.path.join(ctx.env["HOME"], ".local/lib/wireshark/plugins")
    os.makedirs(plugins, exist_ok=True)
    shutil.copy(os.path.join(ctx.source, "tools/wireshark/velunor.lua"), plugins)


def remove_installed_dissector(ctx, folder):
    shutil.rmtree(os.path.join(ctx.env["HOME"], ".local/lib/wireshark"))


class Claim:
    """Words of a doc (which must still be there) and a command that shows them true."""

    def __init__(self, doc, words, command, status=0, out=(), absent=(), check=None, setup=None,
                 cleanup=None, skip_unless=None):
        self.doc, self.words, self.command, self.status = doc, words, command, status
        self.out, self.absent, self.check, self.setup, self.cleanup = list(out), list(absent), check, setup, cleanup
        self.skip_unless = skip_unless


def csv_alone(ctx, result):
    rows = result.stdout.splitlines()
    if any(not re.match(r"^\d+,\d+,\d+,[12],", row) for row in rows[1:]) or len(rows) < 2:
        return ["standard output holds more than the CSV"]
    return [] if re.search(SUMMARY, result.stderr, re.M) else ["no summary on standard error"]


def doc_block_after(ctx, doc, words):
    """The lines of the first fenced block after the words (however the doc breaks their lines)."""
    with open(os.path.join(ctx.source, doc), encoding="utf-8") as stream:
        text = stream.read()
    place = re.search(r"\s+".join(map(re.escape, words.split())), text)
    block = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S).search(text, place.end())
    return block.group(1).rstrip("\n").split("\n")


AGAINST_SAMPLE = ("From a run of `velunor-vehicle --rate 200 --duration 2.5 --seed 5 --wrong-length 0.02 "
                  "--bad-checksum 0.01 --unknown-kind 0.01 --empty 0.005` to a module on port 54321")
AGAINST_VEHICLE = ["--rate", "200", "--duration", "2.5", "--seed", "5", "--wrong-length", "0.02", "--bad-checksum",
                   "0.01", "--unknown-kind", "0.01", "--empty", "0.005"]


def clean_run(ctx, folder):
    """The clean run of the --against command, where that has not made it."""
    if not os.path.isfile(os.path.join(folder, "against", "vehicle.pcap")):
        field_run(ctx, os.path.join(folder, "against"))


def sample_run(ctx, folder):
    field_run(ctx, os.path.join(folder, "sample"), AGAINST_VEHICLE)


def prints_the_sample(ctx, result):
    """Every line of the README's sample (the module's port aside), in its order; "..." stands for lines
    left out."""
    lines = result.stdout.split("\n")
    at = 0
    for wanted in doc_block_after(ctx, "README.md", AGAINST_SAMPLE):
        if wanted.strip() == "...":
            continue
        wanted = wanted.replace("port 54321", "port %d" % ctx.field_port)
        try:
            at = lines.index(wanted, at) + 1
        except ValueError:
            return ["the sample's line is not in the output (or not in its order): " + wanted]
    return []


DISSECTOR_SAMPLE = "kept with `--pcap-out` (Ethernet too; `tests/fixtures/capture/simulator-faults.pcap`, abridged)"


def prints_the_dissector_sample(ctx, result):
    lines = result.stdout.split("\n")
    missing = [line for line in doc_block_after(ctx, "README.md", DISSECTOR_SAMPLE) if line not in lines]
    return ["tshark does not print the sample's line: " + line for line in missing]


def mbps_cap_kept(ctx, result):
    """--mbps 2 over the clean run's 300 datagrams of 128 bytes: 299 gaps of 156 bytes (with the IP and UDP
    headers) at 2 megabits a second each."""
    match = re.search(r"replayed (\d+) datagrams .* in ([\d.]+) s", result.output)
    if not match or match.group(1) != "300":
        return ["no summary of 300 datagrams"]
    seconds = float(match.group(2))
    result.note = "300 datagrams in %.3f s: %.2f Mbit/s of IP datagrams" % (seconds, 299 * 156 * 8 / seconds / 1e6)
    return [] if seconds >= 299 * 156 * 8 / 2e6 else ["faster than --mbps 2 allows: " + result.note]


def json_events(ctx, result):
    """Only the tool's JSON lines reach the pipe: one event name per line, from the first to the exit."""
    names = result.stdout.split()
    if not names or names[-1] != '"exit"' or '"ready"' not in names or any(not re.match(r'^"\w+"$', n) for n in names):
        return ["not the events of the JSON lines alone: %r" % names[:8]]
    return []


def warns_once(ctx, result):
    count = result.stderr.count("cap the rate with --pps")
    return [] if count == 1 else ["the warning comes %d times" % count]


LUA = "-X lua_script:tools/wireshark/velunor.lua"
FIXTURES = "tests/fixtures/capture/"
FIELD_CLAIMS = [
    Claim("README.md", AGAINST_SAMPLE, "cd sample && velunor-records drive.vrec --against vehicle.pcap",
          setup=sample_run, check=prints_the_sample),
    Claim("README.md", "`--csv -` writes the CSV alone to standard output, and the summary to standard error",
          "velunor-records drive.vrec --csv -", out=[r"\Arecord,tick,sensor,"], check=csv_alone),
    Claim("README.md", "With `--csv FILE` and `--plot` it lists the records as well (`--quiet`: the problems and "
          "the summary only)", "velunor-records drive.vrec --csv quiet.csv --quiet", out=[SUMMARY],
          absent=[r"^record "]),
    Claim("README.md", "`scripts/demo.sh --jsonl --duration 1 | jq -c .event`", "scripts/demo.sh --jsonl --duration 1 | "
          "jq -c .event", check=json_events, skip_unless=demo_runnable),
    Claim("README.md", "A loopback capture of 90 datagrams replayed twice (`--loop 2`)",
          "velunor-vehicle --port @PORT@ --replay %stcpdump-lo.pcap --loop 2" % FIXTURES,
          out=[r"replayed 180 datagrams of .* in [\d.]+ s, 2 pass\(es\), speed 1$",
               r"^  capture: 180 packets: 90 UDP datagrams; skipped 90 IPv4 not UDP$",
               r"^  selected per pass: 90 \(left out: 0 outside --start/--end, 0 to another port, 0 from another "
               r"address\)$", r"^  timing: the latest datagram went out [\d.]+ ms after its time"]),
    Claim("README.md", "the summary names the largest (`time steps back: 1 (the largest 100.445173 s, at packet 91)`)",
          "velunor-vehicle --port @PORT@ --replay %sstep-back.pcap" % FIXTURES,
          out=[r"replayed 180 datagrams", r"time steps back: 1 \(the largest 100\.445173 s, at packet 91\)"]),
    Claim("README.md", "`--speed 0` alone sends as fast as the socket takes the datagrams, which overruns a receiver's "
          "64 KiB socket buffer within milliseconds (the kernel then drops what does not fit); the tool warns once "
          "on stderr", "velunor-vehicle --port @PORT@ --replay vehicle.pcap --speed 0 --loop 3", check=warns_once),
    Claim("README.md", DISSECTOR_SAMPLE, "@TSHARK@ %s -r %ssimulator-faults.pcap" % (LUA, FIXTURES),
          check=prints_the_dissector_sample),
    Claim("README.md", "`--pps N` and `--mbps N` cap the rate (at most N datagrams, or N megabits of IP datagrams "
          "with their 28 header bytes, a second)", "velunor-vehicle --port @PORT@ --replay against/vehicle.pcap "
          "--speed 0 --mbps 2", out=[r"at most 2 Mbit/s"], setup=clean_run, check=mbps_cap_kept),
    Claim("README.md", "`-i any` gives Linux cooked, 176",
          "@TSHARK@ %s -r vehicle.pcap" % LUA, out=[r"VELUNOR 176 Velunor kind 1 #4, 5 value\(s\)"]),
    Claim("README.md", "a 128-byte frame in a packet of 170 bytes",
          "@TSHARK@ %s -r tests/fixtures/capture/tcpdump-lo.pcap" % LUA,
          out=[r"VELUNOR 170 Velunor kind 1 #4, 5 value\(s\)"]),
    Claim("README.md", "`-X lua_script:` fails with \"there cannot be two protocols with the same description\"",
          "tshark %s -r vehicle.pcap" % LUA, status=None, setup=installed_dissector,
          cleanup=remove_installed_dissector, out=[r"there cannot be two protocols with the same description"]),
    Claim("README.md", "`tshark -r vehicle.pcap -Y velunor -q -z expert` groups them",
          "@TSHARK@ %s -r vehicle.pcap -Y velunor -q -z expert" % LUA,
          out=[r"Velunor network frame is invalid: wrong checksum"]),
    Claim("README.md", "Debian 12's tshark prints no expert table without a display filter",
          "@TSHARK@ %s -r vehicle.pcap -q -z expert" % LUA, absent=[r"Velunor network frame is invalid"]),
    Claim("README.md", "`velunor.param.type == 1 && velunor.param.value > 100` finds frames that carry a speed and any "
          "value above 100 (the odometer, the engine speed), not speeds above 100",
          "@TSHARK@ %s -r vehicle.pcap -Y 'velunor.param.type == 1 && velunor.param.value > 100' -T fields "
          "-e velunor.param.type -e velunor.param.value" % LUA, check=param_filter),
    Claim("README.md", "read the pairs out in order (`tshark -Y velunor -T fields -e velunor.param.type -e velunor.param.value`)",
          "@TSHARK@ %s -r vehicle.pcap -Y velunor -T fields -e velunor.param.type -e velunor.param.value" % LUA,
          check=pairs_in_order),
]


# --- the fixtures, made again by the commands their README gives --------------------------------------

def fixture_rows(source):
    """(README, folder, file, command) of each row of a fixture README's table: the file, and the first
    command of its "made with" column; a command that ran while something else did ("while") comes
    whole, as the cell says it."""
    rows = []
    for path in sorted(glob.glob(os.path.join(source, "tests/fixtures/**/README*"), recursive=True)):
        doc = os.path.relpath(path, source)
        with open(path, encoding="utf-8") as stream:
            for line in stream:
                cells = [cell.strip() for cell in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
                if len(cells) < 2 or not cells[0].startswith("`"):
                    continue
                spans = [span.replace("\\|", "|") for span in re.findall(r"`([^`]+)`", cells[1])]
                if spans:
                    command = cells[1].replace("\\|", "|").replace("`", "") if " while " in cells[1] else spans[0]
                    rows.append((doc, os.path.dirname(path), cells[0].strip("`"), command))
    return rows


def udp_payloads(path):
    """The UDP payloads of a pcap file of Ethernet frames, as the simulator's --pcap-out writes them."""
    import struct
    with open(path, "rb") as stream:
        data = stream.read()
    payloads, offset = [], 24
    while offset + 16 <= len(data):
        length = struct.unpack("<I", data[offset + 8:offset + 12])[0]
        packet = data[offset + 16:offset + 16 + length]
        payloads.append(packet[14 + (packet[14] & 0x0F) * 4 + 8:])
        offset += 16 + length
    return payloads


def packets_of(path):
    """The file without a pcapng section header, which names the system that wrote it."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:4] == b"\x0a\x0d\x0d\x0a":
        return data[int.from_bytes(data[4:8], "little" if data[8:12] == b"\x4d\x3c\x2b\x1a" else "big"):]
    return data


# --- running -----------------------------------------------------------------------------------------

class Result:
    def __init__(self, cwd, status, stdout, stderr, started=0.0):
        self.cwd, self.status, self.stdout, self.stderr = cwd, status, stdout, stderr
        self.output = stdout + stderr
        self.started = started  # wall clock: what the command makes is newer
        self.note = ""


def read_all(stream):
    stream.flush()
    stream.seek(0)
    return stream.read()


def wait_for(stream, pattern, process, seconds):
    """Until the output holds a line matching pattern (True), the process ends or the time is up."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if re.search(pattern, read_all(stream), re.M):
            return True
        if process.poll() is not None:
            return bool(re.search(pattern, read_all(stream), re.M))
        time.sleep(0.05)
    return False


def stop(process, seconds=15):
    """SIGINT to the command's process group, as Ctrl-C sends it; SIGKILL when it does not end."""
    try:
        os.killpg(process.pid, signal.SIGINT)
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return "killed: no end %d s after SIGINT" % seconds
    except ProcessLookupError:
        return process.wait()


class Runner:
    def __init__(self, ctx):
        self.ctx = ctx
        self.failures = []
        self.skipped = []
        self.count = 0

    def fail(self, where, text, message):
        self.failures.append("%s: %s\n    %s" % (where, text, message))
        print("  FAILED: " + message)

    def adjust(self, text):
        changed = text
        reasons = []
        for rule in WINE_ADJUSTED if self.ctx.wine else ADJUSTED:
            if rule.when is not None and not rule.when(self.ctx):
                continue
            if rule.regex.search(changed):
                rule.used += 1
                changed = rule.regex.sub(rule.replacement, changed)
                reasons.append(rule.reason)
        return self.ctx.fill(changed), reasons

    def folder(self, expected, text):
        if CONFIGURES.search(text):
            return self.ctx.source
        if expected is None or expected.cwd is None:
            return self.ctx.root
        path = os.path.join(self.ctx.root, expected.cwd)
        os.makedirs(path, exist_ok=True)
        return path

    def start(self, text, cwd, log_name):
        out = open(os.path.join(self.ctx.root, "logs", log_name + ".out"), "w+", encoding="utf-8", errors="replace")
        err = open(os.path.join(self.ctx.root, "logs", log_name + ".err"), "w+", encoding="utf-8", errors="replace")
        process = subprocess.Popen(["bash", "-c", text], cwd=cwd, env=self.ctx.env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err, start_new_session=True)
        return process, out, err

    def run_docs(self, docs):
        for doc, blocks in docs:
            for block in blocks:
                background = []
                for command in block:
                    self.run_command(command, background)
                for command, expected, process, out, err, cwd, wall in background:
                    status = stop(process)
                    self.judge(command.where(), command.text, expected, cwd,
                               Result(cwd, status, read_all(out), read_all(err), wall))

    def run_command(self, command, background):
        where = command.where()
        if self.ctx.wine and not WINE_RUNS.search(command.text):
            rule = next((r for r in WINE_CANNOT_RUN if r.matches(command.text)), None)
            reason = rule.reason if rule else "not the Windows build's: the Linux build's run has it"
            self.skipped.append((where, command.text, reason))
            return
        for rule in CANNOT_RUN if not self.ctx.wine else []:
            if rule.matches(command.text):
                print("\n[%s] %s\n  not run: %s" % (where, command.text, rule.reason))
                self.skipped.append((where, command.text, rule.reason))
                if rule.stand_in:
                    rule.stand_in(self.ctx, self.ctx.root)
                return
        expected = next((rule for rule in (WINE_EXPECTED if self.ctx.wine else EXPECTED)
                         if rule.matches(command.text)), None)
        text, reasons = self.adjust(command.text)
        print("\n[%s] %s" % (where, command.text))
        for reason in reasons:
            print("  changed: " + reason)
        if text != command.text:
            print("  run as: " + text)
        reason = in_tree_refused(self.ctx) if CONFIGURES.search(text) else \
            None if self.ctx.wine else missing_program(self.ctx, text)
        if not reason and expected is not None and expected.skip_unless is not None:
            reason = expected.skip_unless(self.ctx)
        if reason:
            print("  not run: " + reason)
            self.skipped.append((where, command.text, reason))
            return
        self.count += 1
        cwd = self.folder(expected, text)
        if expected is not None and expected.setup is not None:
            expected.setup(self.ctx, cwd)
        started, wall = time.monotonic(), time.time()
        log_name = "%03d" % self.count
        if text.endswith("&") and not text.endswith("&&"):
            process, out, err = self.start(text[:-1].rstrip(), cwd, log_name)
            ready = expected.ready if expected is not None else None
            if ready and not wait_for(out, ready, process, 30):
                self.fail(where, command.text, "did not print %r before the next command" % ready)
            background.append((command, expected, process, out, err, cwd, wall))
            return
        process, out, err = self.start(text, cwd, log_name)
        try:
            if expected is not None and expected.interrupt:
                if not wait_for(out, expected.interrupt, process, 60):
                    self.fail(where, command.text, "did not print %r" % expected.interrupt)
                status = stop(process)
            else:
                status = process.wait(timeout=240)
        except subprocess.TimeoutExpired:
            status = stop(process)
            self.fail(where, command.text, "still running after 240 s")
        result = Result(cwd, status, read_all(out), read_all(err), wall)
        print("  exit status %s in %.1f s" % (status, time.monotonic() - started))
        self.judge(where, command.text, expected, cwd, result)

    def judge(self, where, text, expected, cwd, result):
        wanted = expected.status if expected is not None else 0
        problems = []
        if wanted is not None and result.status != wanted:
            problems.append("exit status %s, the doc implies %s" % (result.status, wanted))
        if expected is not None:
            for pattern in expected.out:
                if not re.search(self.ctx.fill(pattern), result.output, re.M):
                    problems.append("prints nothing like %r" % self.ctx.fill(pattern))
            for pattern in expected.absent:
                if re.search(self.ctx.fill(pattern), result.output, re.M):
                    problems.append("prints %r" % self.ctx.fill(pattern))
            for path, magic in expected.makes:
                full = os.path.join(cwd, path)
                if not os.path.isfile(full) or os.path.getmtime(full) < result.started - 1:
                    problems.append("makes no %s" % path)
                elif magic is not None:
                    with open(full, "rb") as stream:
                        if not stream.read(len(magic)) == magic:
                            problems.append("%s is not what its name says" % path)
            if expected.check is not None and not problems:
                problems += expected.check(self.ctx, result)
        if result.note:
            print("  " + result.note)
        for problem in problems:
            self.fail(where, text, problem)
        if problems:
            print(indent("stdout", result.stdout) + indent("stderr", result.stderr))

    def run_claims(self, source):
        texts = {}
        for claim in FIELD_CLAIMS:
            if claim.doc not in texts:
                with open(os.path.join(source, claim.doc), encoding="utf-8") as stream:
                    texts[claim.doc] = stream.read()
            where = "%s, \"%s\"" % (claim.doc, " ".join(claim.words.split()))
            if " ".join(claim.words.split()) not in " ".join(texts[claim.doc].split()):
                self.failures.append("%s: the doc no longer says this; change the claim with it" % where)
                print("\n[%s]\n  FAILED: no longer in the doc" % where)
                continue
            text = self.ctx.fill(claim.command)
            print("\n[%s]\n  run: %s" % (where, text))
            in_tree = CONFIGURES.search(text)
            reason = in_tree_refused(self.ctx) if in_tree else missing_program(self.ctx, text)
            if not reason and claim.skip_unless is not None:
                reason = claim.skip_unless(self.ctx)
            if reason:
                print("  not run: " + reason)
                self.skipped.append((where, text, reason))
                continue
            cwd = self.ctx.source if in_tree else self.ctx.root
            if claim.setup:
                claim.setup(self.ctx, cwd)
            try:
                done = subprocess.run(["bash", "-c", text], cwd=cwd, env=self.ctx.env, capture_output=True,
                                      text=True, timeout=120, stdin=subprocess.DEVNULL)
            finally:
                if claim.cleanup:
                    claim.cleanup(self.ctx, cwd)
            result = Result(cwd, done.returncode, done.stdout, done.stderr)
            problems = []
            if claim.status is not None and result.status != claim.status:
                problems.append("exit status %d, not %d" % (result.status, claim.status))
            problems += ["prints nothing like %r" % p for p in map(self.ctx.fill, claim.out)
                         if not re.search(p, result.output, re.M)]
            problems += ["prints %r" % p for p in map(self.ctx.fill, claim.absent) if re.search(p, result.output, re.M)]
            if claim.check is not None and not problems:
                problems += claim.check(self.ctx, result)
            if result.note:
                print("  " + result.note)
            for problem in problems:
                self.failures.append("%s\n    %s" % (where, problem))
                print("  FAILED: " + problem)
            if problems:
                print(indent("stdout", result.stdout[:4000]) + indent("stderr", result.stderr[:4000]))

    def run_fixtures(self):
        """Each fixture made again, in a copy of its folder without it: the same packets (a simulator's
        live run: the same datagrams, sent now)."""
        for doc, folder, name, command in fixture_rows(self.ctx.source):
            where = "%s, %s" % (doc, name)
            print("\n[%s] %s" % (where, command))
            rule = next((rule for rule in CANNOT_RUN if rule.matches(command)), None)
            if rule is not None:
                print("  not run: " + rule.reason)
                self.skipped.append((where, command, rule.reason))
                continue
            text, reasons = self.adjust(command)
            for reason in reasons:
                print("  changed: " + reason)
            missing = missing_program(self.ctx, text)
            if missing:
                print("  not run: " + missing)
                self.skipped.append((where, command, missing))
                continue
            self.count += 1
            work = os.path.join(self.ctx.root, "fixtures", name)
            shutil.copytree(folder, work)
            os.remove(os.path.join(work, name))
            done = subprocess.run(["bash", "-c", text], cwd=work, env=self.ctx.env, capture_output=True, text=True,
                                  timeout=120, stdin=subprocess.DEVNULL)
            made, kept = os.path.join(work, name), os.path.join(folder, name)
            if done.returncode != 0 or not os.path.isfile(made):
                problem = "exit status %d, no %s" % (done.returncode, name)
            elif command.startswith("velunor-vehicle "):
                problem = None if udp_payloads(made) == udp_payloads(kept) else "other datagrams than the kept file's"
            else:
                problem = None if packets_of(made) == packets_of(kept) else "other packets than the kept file's"
            if problem:
                self.failures.append("%s: %s\n    %s" % (where, command, problem))
                print("  FAILED: " + problem + "\n" + indent("stdout", done.stdout) + indent("stderr", done.stderr))
            else:
                print("  made the same " + ("datagrams" if command.startswith("velunor-vehicle ") else "packets"))

    def stale_rules(self):
        rules = WINE_CANNOT_RUN + WINE_ADJUSTED + WINE_EXPECTED if self.ctx.wine else CANNOT_RUN + ADJUSTED + EXPECTED
        for rule in rules:
            if rule.used == 0 and not rule.optional and not (isinstance(rule, Adjusted) and rule.when):
                self.failures.append("no command of the docs matches the table's %r: the docs changed, "
                                     "change the table with them" % rule.pattern)


def indent(name, text):
    if not text.strip():
        return ""
    lines = text.rstrip("\n").split("\n")
    if len(lines) > 60:
        lines = lines[:20] + ["..."] + lines[-40:]
    return "  %s:\n%s\n" % (name, "\n".join("    | " + line for line in lines))


def make_scratch(source, build, root, preset):
    """A clone-like tree: the source's folders linked (those written below copied), its files copied,
    build/PRESET the build under test."""
    for entry in sorted(os.listdir(source)):
        if entry == ".git" or entry.startswith("build") or entry == "out":
            continue
        path = os.path.join(source, entry)
        if os.path.isfile(path):
            shutil.copy(path, os.path.join(root, entry))
        elif entry in COPIED:
            shutil.copytree(path, os.path.join(root, entry), symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__", "*.egg-info", "build"))
        else:
            os.symlink(path, os.path.join(root, entry))
    os.makedirs(os.path.join(root, "build"))
    os.symlink(build, os.path.join(root, "build", preset))
    os.makedirs(os.path.join(root, "logs"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--wine", action="store_true", help="the build is the Windows build: its commands, under Wine")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = parser.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    started = time.monotonic()
    root = tempfile.mkdtemp(prefix="velunor-docs.")
    try:
        make_scratch(source, build, root, "windows" if args.wine else "linux")
        alone = os.path.join(source, "tests/wireshark/tshark-alone.sh")
        ctx = Context(source, build, root, "sh " + alone if os.path.isfile(alone) else None)
        ctx.wine = args.wine
        runner = Runner(ctx)
        print("scratch %s, port %d, tshark %s" % (root, ctx.port, ctx.tshark_alone or "as installed"))
        runner.run_docs(docs_commands(source))
        if not ctx.wine:
            runner.run_claims(source)
            runner.run_fixtures()
        runner.stale_rules()
    finally:
        if args.keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    print("\n%d command(s) of the docs run, %d not run:" % (runner.count, len(runner.skipped)))
    for where, text, reason in runner.skipped:
        print("  %s  %s\n      %s" % (where, text, reason))
    print("%.0f s" % (time.monotonic() - started))
    if runner.failures:
        print("\n%d failure(s):\n%s" % (len(runner.failures), "\n".join(runner.failures)))
        return 1
    print("every command that runs here did what its doc says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
