// The output record (Kovra record) made from a closed batch.
#pragma once

#include "link/ByteBuffer.h"
#include "link/FrameQueue.h"

// Appends one record made from the batch to the buffer. False when an append fails (the buffer may then
// hold part of a record, and the caller empties it).
bool AppendKovraRecord(CByteBuffer& output, const CFrameQueue& frames);
