"""Reads a record file that ``velunor-host --save`` wrote: its runs, its records with what is wrong with
each, and every frame's parameters, the way ``velunor-records`` reads them (docs/record-file.md has the
layout). Pure Python; numpy for the parameter table."""

from __future__ import annotations

import os
import struct
import zlib
from dataclasses import dataclass, field
from typing import Dict, List, Optional

MAGIC = b"VLNRRECS"
SYNC = b"VLNE"
FORMAT_VERSIONS = (1, 2)
HEADER_SIZE = 16
ENTRY_HEAD = 12
RUN_ENTRY = 1
RECORD_ENTRY = 2
MAX_TEXT = 1024
MAX_BODY = {RUN_ENTRY: 20 + 2 * (2 + MAX_TEXT) + 8, RECORD_ENTRY: 40 + 8192}
MAX_OTHER_BODY = 16384

# The record as Load gives it.
RECORD_OVERHEAD = 108
RECORD_OFF_SIZE = 8
RECORD_OFF_ID = 32
RECORD_OFF_DEVICE = 36
RECORD_OFF_TICK = 72
RECORD_OFF_COUNT = 76
RECORD_OFF_FRAMESIZE = 80
RECORD_OFF_KIND = 84
RECORD_OFF_FRAMES = 104
RECORD_ID = 3100
DEVICE_ID = 11100

# The network frame.
FRAME_HEADER = 32
FRAME_CHECKSUM_OFF = 26
FRAME_KIND_OFF = 8

# Each parameter type's name, what it measures and its unit, in the CSV's column order: a copy of the
# tools' table, which the tests hold against `velunor-records --help`.
VALUE_TYPES = {
    0: ("outside", "outside temperature", "\u00b0C"),
    1: ("speed", "speed", "km/h"),
    2: ("odometer", "odometer", "km"),
    4: ("rpm", "engine speed", "rpm"),
    6: ("coolant", "coolant temperature", "\u00b0C"),
    7: ("heading", "heading", "degrees"),
}
PARAMETER_TYPES = tuple(VALUE_TYPES)


def value_label(ptype):
    """"speed (km/h)", as the tools label a value of this type; "type 9" for one not known."""
    if ptype not in VALUE_TYPES:
        return "type %d" % ptype
    _, quantity, unit = VALUE_TYPES[ptype]
    return "%s (%s)" % (quantity, unit)
# Kind-1 frames: (mask bit, type, offset, double), in the module's entry order.
KIND1_ROWS = ((2, 1, 52, False), (4, 2, 64, True), (7, 4, 80, False), (6, 6, 76, False), (5, 7, 72, False))


class RecordFileError(Exception):
    """The file cannot be read as a record file. Its text begins with the path, as velunor-records says
    it; the path is also kept as .path."""

    def __init__(self, path, text):
        super().__init__("%s %s" % (os.fspath(path), text))
        self.path = path


@dataclass
class Run:
    tool: str = ""
    address: str = ""
    port: int = 0
    started_us: int = 0  # wall clock, microseconds since 1970 UTC
    started_monotonic_us: int = 0
    run_id: int = 0  # 0 in a version 1 file
    entry_read: bool = True  # False: a stand-in for records whose run entry is unreadable
    offset: int = 0
    records: int = 0


@dataclass
class Record:
    sensor: int
    tick: int
    fetched_us: int
    fetched_monotonic_us: int
    number: int
    run_id: int
    data: bytes
    offset: int
    run: int = 0  # index into RecordFile.runs
    problems: List[str] = field(default_factory=list)


@dataclass
class Frame:
    kind: int
    valid: bool
    numbered: bool
    sequence: Optional[int]
    vehicle_ms: Optional[int]
    values: Dict[int, float]  # parameter type -> value, as the module hands it to the host


@dataclass
class RecordFile:
    runs: List[Run]
    records: List[Record]
    unreadable: List[tuple]  # ("damaged" or "torn", offset, length)
    unknown: List[tuple]  # (type, offset, length) of whole entries of types this reader does not know
    header_damaged: bool
    format_version: int  # 0 when the header is damaged and names no known version
    size: int


def _u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def _u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def _u64(b, at):
    return struct.unpack_from("<Q", b, at)[0]


def frame_checksum(payload: bytes) -> int:
    """The frame's checksum over its payload (bytes 32 on), as the module computes it."""
    key = 55665
    total = 0
    for byte in payload:
        cipher = byte ^ ((key >> 8) & 0xFF)
        total += cipher
        key = (cipher * 52845 + (key * 52845 + 22719)) & 0xFFFFFFFF
    return total & 0xFFFFFFFF


def _text(body, end, at):
    if end - at < 2:
        return None, at
    length = _u16(body, at)
    at += 2
    if end - at < length:
        return None, at
    return body[at : at + length].decode("utf-8", "surrogateescape"), at + length


def _parse_entry(data: bytes, at: int):
    """The entry at `at` as (kind, length, payload), or None when no whole entry begins there."""
    if len(data) - at < ENTRY_HEAD or data[at : at + 4] != SYNC:
        return None
    entry_type = _u16(data, at + 4)
    length = _u32(data, at + 8)
    if length > MAX_BODY.get(entry_type, MAX_OTHER_BODY) or len(data) - at - ENTRY_HEAD < length + 4:
        return None
    body = data[at + ENTRY_HEAD : at + ENTRY_HEAD + length]
    if zlib.crc32(data[at + 4 : at + ENTRY_HEAD + length]) != _u32(data, at + ENTRY_HEAD + length):
        return None
    whole = ENTRY_HEAD + length + 4
    if entry_type == RUN_ENTRY:
        if length < 20:
            return None
        tool, pos = _text(body, length, 20)
        address, pos = _text(body, length, pos) if tool is not None else (None, pos)
        if address is None:
            return None
        if length - pos == 8:
            run_id = _u64(body, pos)
        elif length == pos:
            run_id = 0
        else:
            return None
        run = Run(tool, address, _u32(body, 0), _u64(body, 4), _u64(body, 12), run_id, True, at)
        return "run", whole, run
    if entry_type == RECORD_ENTRY:
        size = _u32(body, 8) if length >= 32 else None
        if length >= 40 and size == length - 40:
            fields, run_id = 40, _u64(body, 32)
        elif length >= 32 and size == length - 32:
            fields, run_id = 32, 0
        else:
            return None
        sensor = struct.unpack_from("<i", body, 0)[0]
        record = Record(sensor, _u32(body, 4), _u64(body, 12), _u64(body, 20), _u32(body, 28), run_id,
                        bytes(body[fields:]), at)
        return "record", whole, record
    return "unknown", whole, entry_type


def _next_whole(data: bytes, at: int):
    """The next whole entry at or after `at`, each candidate tried once."""
    while True:
        at = data.find(SYNC, at)
        if at < 0:
            return len(data), None
        parsed = _parse_entry(data, at)
        if parsed is not None:
            return at, parsed
        at += 1


def record_frames(data: bytes) -> List[bytes]:
    """The frames of a record, as far as both its frame count and its length reach."""
    if len(data) < RECORD_OFF_FRAMES:
        return []
    count, frame_size = _u32(data, RECORD_OFF_COUNT), _u32(data, RECORD_OFF_FRAMESIZE)
    if frame_size == 0:
        return []
    count = min(count, (len(data) - RECORD_OFF_FRAMES) // frame_size)
    return [data[RECORD_OFF_FRAMES + i * frame_size : RECORD_OFF_FRAMES + (i + 1) * frame_size] for i in range(count)]


def _frame_valid(frame: bytes) -> bool:
    return len(frame) >= FRAME_HEADER and frame_checksum(frame[FRAME_HEADER:]) == _u32(frame, FRAME_CHECKSUM_OFF)


def check_record(data: bytes) -> List[str]:
    """Every way the record differs from one the module makes, in velunor-records' words."""
    size = len(data)
    if size < RECORD_OVERHEAD:
        return ["%d bytes: shorter than a record's header and end word" % size]
    problems = []
    size_field = _u32(data, RECORD_OFF_SIZE)
    if size_field != size:
        problems.append("size field %d, but Load gave %d bytes" % (size_field, size))
    count, frame_size = _u32(data, RECORD_OFF_COUNT), _u32(data, RECORD_OFF_FRAMESIZE)
    kind = struct.unpack_from("<i", data, RECORD_OFF_KIND)[0]
    if count * frame_size + RECORD_OVERHEAD != size:
        problems.append("%d frames of %d bytes do not make a record of %d bytes" % (count, frame_size, size))
    known = kind in (0, 1)
    if not known:
        problems.append("batcher kind %d is neither 0 nor 1" % (kind & 0xFFFFFFFF))
    if (_u32(data, 0) != 0x00440002 or _u32(data, 4) != 0x0000FFFF or _u32(data, RECORD_OFF_ID) != RECORD_ID
            or _u32(data, RECORD_OFF_DEVICE) != DEVICE_ID):
        problems.append("the record's fixed header fields differ from the module's")
    if _u32(data, size - 4) != 0:
        problems.append("the end word is not 0")
    for i, frame in enumerate(record_frames(data)):
        label = "frame %d" % i
        if len(frame) >= 16 and frame[4:8] == b"VLNR":
            label += " (#%d)" % _u32(frame, 0)
        if not _frame_valid(frame):
            problems.append(label + ": checksum wrong")
        elif known and _u32(frame, FRAME_KIND_OFF) != kind + 1:
            problems.append(label + ": a kind-%d frame in a %s batch" % (_u32(frame, FRAME_KIND_OFF),
                                                                        "kind-1" if kind == 0 else "kind-2"))
    return problems


def frame_values(frame: bytes) -> Frame:
    """A frame's numbering and its parameters, as the module reads them."""
    length = len(frame)
    valid = _frame_valid(frame)
    kind = _u32(frame, FRAME_KIND_OFF) if length >= FRAME_HEADER else 0
    numbered = length >= 16 and frame[4:8] == b"VLNR"
    values: Dict[int, float] = {}
    if valid and kind == 1 and length >= 36:
        mask = _u32(frame, 32)
        for bit, ptype, offset, is_double in KIND1_ROWS:
            width = 8 if is_double else 4
            if mask & (1 << bit) and length >= offset + width:
                values[ptype] = struct.unpack_from("<d" if is_double else "<f", frame, offset)[0]
    elif valid and kind == 2 and length >= 40 and frame[32] & 0x01:
        values[0] = struct.unpack_from("<f", frame, 36)[0]
    return Frame(kind, valid, numbered, _u32(frame, 0) if numbered else None,
                 _u32(frame, 12) if numbered else None, values)


def read(path) -> RecordFile:
    """Reads the whole file. Raises RecordFileError, its text beginning with the path, for a file that
    cannot be opened (a folder, a missing file), is no record file or is of a format version this reader
    does not read; damage and a torn tail are reported, never raised."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        # velunor-records's words, and why: a folder, a missing file, no permission
        why = "it is a folder" if os.path.isdir(path) else (error.strerror or str(error)).lower()
        raise RecordFileError(path, "cannot be opened for reading (%s)" % why) from error
    header_damaged, version, at = False, 0, HEADER_SIZE
    sound = len(data) >= HEADER_SIZE and data[:8] == MAGIC and zlib.crc32(data[:12]) == _u32(data, 12)
    if sound:
        version = _u16(data, 8)
        if version not in FORMAT_VERSIONS:
            raise RecordFileError(path, "is a record file of format version %d; this reader reads 1 to 2" % version)
        at = max(_u16(data, 10), HEADER_SIZE)
        # a header cannot be longer than its file: one that says so is damaged
        sound = at <= len(data)
    if not sound:
        first, _ = _next_whole(data, 0)
        if first >= len(data):
            raise RecordFileError(path, "is not a record file (no record file header, and no whole entry)")
        header_damaged = True
        if len(data) >= HEADER_SIZE and _u16(data, 8) in FORMAT_VERSIONS:
            version = _u16(data, 8)
        at = min(first, HEADER_SIZE)
    result = RecordFile([], [], [], [], header_damaged, version, len(data))
    by_id: Dict[int, int] = {}
    latest = None

    def stand_in(run_id, offset):
        result.runs.append(Run(run_id=run_id, entry_read=False, offset=offset))
        return len(result.runs) - 1

    while at < len(data):
        parsed = _parse_entry(data, at)
        if parsed is None:
            nxt, _ = _next_whole(data, at + 1)
            result.unreadable.append(("damaged" if nxt < len(data) else "torn", at, nxt - at))
            at = nxt
            continue
        kind, whole, value = parsed
        if kind == "run":
            found = by_id.get(value.run_id) if value.run_id else None
            if found is not None and not result.runs[found].entry_read:
                latest = found
            else:
                result.runs.append(value)
                latest = len(result.runs) - 1
                if value.run_id:
                    by_id[value.run_id] = latest
            value.records = result.runs[latest].records
            result.runs[latest] = value
        elif kind == "record":
            if value.run_id:
                if value.run_id not in by_id:
                    by_id[value.run_id] = stand_in(value.run_id, at)
                value.run = by_id[value.run_id]
            else:
                if latest is None:
                    latest = stand_in(0, at)
                value.run = latest
            result.runs[value.run].records += 1
            value.problems = check_record(value.data)
            result.records.append(value)
        else:
            result.unknown.append((value, at, whole))
        at += whole
    return result


def iso_time(micros: int) -> str:
    """'2026-12-23T21:40:01.456789Z', as velunor-records prints times."""
    import datetime

    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=micros)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%06dZ" % moment.microsecond


def frame_table(records: RecordFile):
    """One row per frame, the columns of velunor-records --csv: a pandas DataFrame when pandas is
    there, else a dict of numpy arrays. Values missing from a frame are NaN in the type columns; the
    `has_typeN` columns tell them from a NaN the frame carried."""
    import numpy as np

    columns: Dict[str, list] = {name: [] for name in ("record", "tick", "sensor", "kind", "sequence",
                                                      "vehicle_ms", "checksum")}
    for ptype in PARAMETER_TYPES:
        columns["type%d" % ptype] = []
        columns["has_type%d" % ptype] = []
    columns["run"] = []
    columns["fetched"] = []
    for index, record in enumerate(records.records):
        for frame in record_frames(record.data):
            view = frame_values(frame)
            columns["record"].append(index)
            columns["tick"].append(record.tick)
            columns["sensor"].append(record.sensor)
            columns["kind"].append(view.kind)
            columns["sequence"].append(-1 if view.sequence is None else view.sequence)
            columns["vehicle_ms"].append(-1 if view.vehicle_ms is None else view.vehicle_ms)
            columns["checksum"].append("ok" if view.valid else "bad")
            for ptype in PARAMETER_TYPES:
                columns["type%d" % ptype].append(view.values.get(ptype, float("nan")))
                columns["has_type%d" % ptype].append(ptype in view.values)
            columns["run"].append(record.run + 1)
            columns["fetched"].append(iso_time(record.fetched_us))
    types = {"record": np.int64, "tick": np.uint32, "sensor": np.int32, "kind": np.uint32,
             "sequence": np.int64, "vehicle_ms": np.int64, "run": np.int64}
    arrays = {}
    for name, values in columns.items():
        if name in types:
            arrays[name] = np.array(values, dtype=types[name])
        elif name.startswith("type"):
            arrays[name] = np.array(values, dtype=np.float64)
        elif name.startswith("has_"):
            arrays[name] = np.array(values, dtype=bool)
        else:
            arrays[name] = np.array(values, dtype=object)
    try:
        import pandas
    except ImportError:
        return arrays
    return pandas.DataFrame(arrays)
