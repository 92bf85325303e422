"""The Python reader against velunor-records: the same records, checks and values, bit for bit, on a
file with faults, NaN, infinities, damage and both format versions."""

import math
import os
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

import velunor_records
from velunor_records.reader import frame_checksum

ROOT = Path(__file__).resolve().parents[2]


def records_program():
    path = os.environ.get("VELUNOR_RECORDS", str(ROOT / "build" / "linux" / "bin" / "velunor-records"))
    if not os.path.exists(path):
        pytest.skip("velunor-records is not built (%s); set VELUNOR_RECORDS" % path)
    return path


def frame(kind, number, values=None, flags=0x01, length=128, bad=False):
    body = bytearray(length)
    struct.pack_into("<I4sII", body, 0, number, b"VLNR", kind, number * 10)
    if kind == 1:
        mask = 0
        for bit, ptype, offset, is_double in velunor_records.reader.KIND1_ROWS:
            if values and ptype in values:
                mask |= 1 << bit
                struct.pack_into("<d" if is_double else "<f", body, offset, values[ptype])
        struct.pack_into("<I", body, 32, mask)
    else:
        body[32] = flags
        struct.pack_into("<f", body, 36, (values or {}).get(0, 0.0))
    struct.pack_into("<I", body, 26, frame_checksum(bytes(body[32:])) ^ (1 if bad else 0))
    return bytes(body)


def record(frames, batcher_kind, tick):
    size = 108 + 128 * len(frames)
    head = bytearray(104)
    struct.pack_into("<IIII", head, 0, 0x00440002, 0x0000FFFF, size, 0)
    struct.pack_into("<II", head, 32, 3100, 11100)
    struct.pack_into("<IIIi", head, 72, tick, len(frames), 128, batcher_kind)
    return bytes(head) + b"".join(frames) + b"\0\0\0\0"


def entry(entry_type, body):
    head = b"VLNE" + struct.pack("<HHI", entry_type, 0, len(body))
    return head + body + struct.pack("<I", zlib.crc32(head[4:] + body))


def text(s):
    raw = s.encode()
    return struct.pack("<H", len(raw)) + raw


def run_entry(run_id, tool="velunor-host 2.0.0", version=2):
    body = struct.pack("<IQQ", 3100, 1766000000123456, 42) + text(tool) + text("127.0.0.1")
    return entry(1, body + (struct.pack("<Q", run_id) if version == 2 else b""))


def record_entry(data, run_id, number, sensor=0, version=2):
    fields = struct.pack("<iIIQQI", sensor, 1000 + number, len(data), 1766000000200000 + number, 77, number)
    return entry(2, fields + (struct.pack("<Q", run_id) if version == 2 else b"") + data)


def header(version=2):
    head = b"VLNRRECS" + struct.pack("<HH", version, 16)
    return head + struct.pack("<I", zlib.crc32(head))


# Singles (the frames' float fields) and doubles (the odometer): NaN, infinities, denormals, -0.
SPECIAL = [math.nan, math.inf, -math.inf, 1e-45, -0.0, 1.0 / 3.0, 3.0e38]
DOUBLES = [math.nan, math.inf, -math.inf, 5e-324, -0.0, 1.0 / 3.0, 1e308]


@pytest.fixture
def faulty_file(tmp_path):
    kind1 = [frame(1, i, {1: SPECIAL[i % 7], 2: DOUBLES[(i + 1) % 7], 4: 1500.25 + i, 6: -40.5, 7: 359.0})
             for i in range(24)]
    kind1.append(frame(1, 24, {1: 1.0}, bad=True))  # a frame whose checksum is wrong
    kind2 = [frame(2, i, {0: SPECIAL[i]}) for i in range(4)] + [frame(2, 4, flags=0)]
    wrong = [frame(1, 30 + i, {1: 2.0}) for i in range(5)]  # kind-1 frames in a kind-2 batch
    data = header() + run_entry(7) + record_entry(record(kind1, 0, 1000), 7, 0)
    data += run_entry(8) + record_entry(record(kind2, 1, 1100), 8, 0, sensor=1)
    damaged = bytearray(record_entry(record(kind2, 1, 1200), 7, 1))
    damaged[200] ^= 0x40
    data += bytes(damaged) + record_entry(record(wrong, 1, 1300), 7, 1)
    data += record_entry(record(kind2[:3], 1, 1400), 7, 2)  # a size that does not add up
    data += record_entry(record(kind2, 1, 1500), 7, 3)[:-9]  # a torn tail
    path = tmp_path / "faulty.vrec"
    path.write_bytes(data)
    return path


def csv_rows(path):
    out = subprocess.run([records_program(), str(path), "--csv", "-"], capture_output=True, check=False)
    assert out.returncode in (0, 1), out.stderr
    lines = out.stdout.decode().splitlines()
    return lines[0].split(","), [line.split(",") for line in lines[1:]]


def test_runs_records_and_checks_as_velunor_records_reads_them(faulty_file):
    contents = velunor_records.read(faulty_file)
    assert [r.run_id for r in contents.runs] == [7, 8]
    assert [r.records for r in contents.runs] == [3, 1]
    assert [r.run for r in contents.records] == [0, 1, 0, 0]
    assert [(kind, length > 0) for kind, _, length in contents.unreadable] == [("damaged", True), ("torn", True)]
    problems = [r.problems for r in contents.records]
    assert problems[0] == ["frame 24 (#24): checksum wrong"]
    assert problems[1] == []
    assert problems[2] == ["frame %d (#%d): a kind-1 frame in a kind-2 batch" % (i, 30 + i) for i in range(5)]
    assert problems[3] == []  # record(kind2[:3]) is sound on its own
    listing = subprocess.run([records_program(), str(faulty_file)], capture_output=True, check=False)
    text_out = listing.stdout.decode()
    assert listing.returncode == 1
    assert "summary    2 run(s), 4 record(s) (2 sound)" in text_out
    assert text_out.count("problem    ") == sum(len(p) for p in problems)


def test_values_equal_the_csv_bit_for_bit(faulty_file):
    names, rows = csv_rows(faulty_file)
    table = velunor_records.frame_table(velunor_records.read(faulty_file))
    column = (lambda name: list(table[name])) if not isinstance(table, dict) else (lambda name: list(table[name]))
    assert len(rows) == len(column("record")) == 25 + 5 + 5 + 3
    for n, row in enumerate(rows):
        cells = dict(zip(names, row))
        for name in ("record", "tick", "sensor", "kind", "run"):
            assert int(cells[name]) == int(column(name)[n]), (n, name)
        assert cells["checksum"] == column("checksum")[n]
        assert cells["fetched"] == column("fetched")[n]
        assert (cells["sequence"] or "-1") == str(column("sequence")[n])
        for ptype in velunor_records.reader.PARAMETER_TYPES:
            name = "type%d" % ptype
            has = bool(column("has_" + name)[n])
            assert (cells[name] != "") == has, (n, name)
            if not has:
                continue
            mine = float(column(name)[n])
            theirs = float(cells[name])
            if math.isnan(theirs):
                assert math.isnan(mine), (n, name)
            else:
                assert struct.pack("<d", mine) == struct.pack("<d", theirs), (n, name, mine, theirs)


def test_version_1_files_damaged_headers_and_later_versions(tmp_path):
    kind2 = [frame(2, i, {0: float(i)}) for i in range(5)]
    v1 = header(1) + run_entry(0, version=1) + record_entry(record(kind2, 1, 10), 0, 0, version=1)
    path = tmp_path / "v1.vrec"
    path.write_bytes(v1)
    contents = velunor_records.read(path)
    assert contents.format_version == 1 and len(contents.records) == 1 and contents.records[0].run == 0
    damaged = bytearray(v1)
    damaged[13] ^= 1
    path.write_bytes(bytes(damaged))
    contents = velunor_records.read(path)
    assert contents.header_damaged and len(contents.records) == 1
    head = b"VLNRRECS" + struct.pack("<HH", 1, 2359)  # a header longer than its file, with a sound CRC
    path.write_bytes(head + struct.pack("<I", zlib.crc32(head)) + v1[16:])
    contents = velunor_records.read(path)
    assert contents.header_damaged and len(contents.records) == 1
    path.write_bytes(header(9) + run_entry(1))
    with pytest.raises(velunor_records.RecordFileError, match="format version 9; this reader reads 1 to 2"):
        velunor_records.read(path)
    path.write_bytes(b"notes\n")
    with pytest.raises(velunor_records.RecordFileError, match="is not a record file"):
        velunor_records.read(path)


def test_errors_name_the_file_as_velunor_records_does(tmp_path):
    notes = tmp_path / "notes.vrec"
    notes.write_bytes(b"notes\n")
    later = tmp_path / "later.vrec"
    later.write_bytes(header(9) + run_entry(1))
    cases = [(tmp_path, "cannot be opened for reading (it is a folder)"),
             (tmp_path / "missing.vrec", "cannot be opened for reading (no such file or directory)"),
             (notes, "is not a record file (no record file header, and no whole entry)"),
             (later, "is a record file of format version 9; this reader reads 1 to 2")]
    for path, text in cases:
        with pytest.raises(velunor_records.RecordFileError) as raised:
            velunor_records.read(path)
        assert str(raised.value) == "%s %s" % (path, text) and raised.value.path == path
        # velunor-records says the same of the file, up to the reason in parentheses
        said = subprocess.run([records_program(), str(path)], capture_output=True, text=True)
        assert said.returncode == 2
        assert said.stderr.startswith("velunor-records: %s %s" % (path, text.split(" (")[0]))


def test_a_file_of_its_header_alone_has_no_runs(tmp_path):
    path = tmp_path / "empty.vrec"
    path.write_bytes(header(2))
    contents = velunor_records.read(path)
    assert (contents.runs, contents.records, contents.unreadable, contents.header_damaged) == ([], [], [], False)
    assert subprocess.run([records_program(), str(path)], capture_output=True).returncode == 0


def test_value_types_are_the_tools_own():
    """The reader's names and units are those velunor-records --help lists, type for type."""
    import re
    help_text = subprocess.run([records_program(), "--help"], capture_output=True, check=True,
                               encoding="utf-8").stdout
    listed = {int(number): (name, label) for number, name, label in
              re.findall(r"^  (\d+) or (\w+): (.+)$", help_text, re.M)}
    assert listed == {ptype: (name, velunor_records.value_label(ptype))
                      for ptype, (name, _, _) in velunor_records.VALUE_TYPES.items()}
    assert velunor_records.value_label(9) == "type 9"
