"""Record files of velunor-host --save in Python: runs, records and per-frame parameters."""

from .reader import (Frame, Record, RecordFile, RecordFileError, Run, check_record, frame_table, frame_values,
                     iso_time, read, record_frames, value_label, VALUE_TYPES)

__all__ = ["Frame", "Record", "RecordFile", "RecordFileError", "Run", "check_record", "frame_table",
           "frame_values", "iso_time", "read", "record_frames", "value_label", "VALUE_TYPES"]
__version__ = "2.0.0"
