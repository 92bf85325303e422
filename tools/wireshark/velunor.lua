-- Wireshark dissector for the Velunor vehicle network frame: one frame per UDP datagram, little-endian.
--
-- It shows what the module makes of each datagram: the kind and the checksum it reads, whether the
-- checksum is right (computed over the payload, bytes 32 to the end), the reason it refuses a frame in
-- its own words, the values it hands the host with their parameter types, and the numbering that the
-- vehicle simulator writes into header bytes the module does not read.
--
-- Registered on UDP port 3100 (preference "velunor.port"; Decode As works too) and as a heuristic
-- dissector on UDP, off unless asked for (preference "velunor.heuristic"), that claims a datagram only
-- when it is longer than the header and its checksum fits. Off by default because Wireshark adds a hidden
-- Lua item to every packet a Lua heuristic is tried on, which protocol statistics then count over all UDP.
--
-- Where the time goes: the checksum, one pass over the payload per datagram (the exclusive-or from one
-- table made once, the key's step in arithmetic, the bytes taken out of the string sixteen at a time),
-- and the calls into Wireshark, each of which costs some thousands of the processor's instructions: a
-- range of the datagram, a tree item, a flag set on one, and the look-up of the method on its object.
-- So the methods are looked up once, the bytes are fetched once and read in Lua, a frame makes no tables
-- but its verdict, and where no tree is asked for (tshark's summary lines) only the columns are written.
-- The heuristic sums a datagram only when its checksum field is one its length can reach, and hands its
-- sum on.
--
-- Runs on Lua 5.2 (Debian's Wireshark) and on 5.3/5.4: 5.4 has no bit32 library and 5.2 cannot parse the
-- native bit operators, so the few bit operations below are written with arithmetic.
--
-- Loaded outside Wireshark (no Proto), the file returns its byte logic as a table, for tests.

local core = {}

core.HEADER_LENGTH = 32
core.FRAME_LENGTH = 128
core.KIND_OFFSET = 8
core.CHECKSUM_OFFSET = 26

-- The module's failure texts for the datagrams it refuses.
core.INVALID = "Velunor network frame is invalid"
core.UNKNOWN_KIND = "pFrameQueue is invalid"
core.WRONG_LENGTH = "pFrameQueue->AddFrame() failed"
core.EMPTY = "an empty datagram, no frame (it only tells the module that the vehicle is alive)"
-- Datagrams that the module never judges as they are captured.
core.IPV6 = "an IPv6 datagram: the module's socket is IPv4 only and never receives it"
core.FRAGMENT = "a piece of a fragmented IPv4 datagram: the receiving system puts the datagram together " ..
    "before the module sees it"
core.REASSEMBLED = "reassembled from IPv4 fragments, as the receiving system hands it to the module"

-- Kind-1 values: the presence-mask bit, the parameter type, the offset and whether it is a double, in
-- the order the module hands them to the host.
core.KIND1_VALUES = {
    { bit = 2, type = 1, offset = 52, width = 4, double = false },
    { bit = 4, type = 2, offset = 64, width = 8, double = true },
    { bit = 7, type = 4, offset = 80, width = 4, double = false },
    { bit = 6, type = 6, offset = 76, width = 4, double = false },
    { bit = 5, type = 7, offset = 72, width = 4, double = false },
}
core.KIND2_VALUE = { type = 0, offset = 36, width = 4, double = false }
-- Each row's mask bit as a place value, and the span above it, for the loop below.
local KIND1_VALUES = core.KIND1_VALUES
for _, row in ipairs(KIND1_VALUES) do
    row.place = 2 ^ row.bit
    row.span = 2 * row.place
end
core.KIND2_FLAG_OFFSET = 32
core.KIND2_VALUE_OFFSET = 36

-- a XOR b for 0 <= a, b < 256.
function core.xor8(a, b)
    local result, place = 0, 1
    for _ = 1, 8 do
        local abit, bbit = a % 2, b % 2
        if abit ~= bbit then
            result = result + place
        end
        a = (a - abit) / 2
        b = (b - bbit) / 2
        place = place * 2
    end
    return result
end

-- The checksum's exclusive-or as one table made once: CIPHER[h * 256 + b] is b XOR h, less 10149. The
-- key's step, (c + key) * 52845 + 22719, is the same modulo 65536 as (c - 10149 + key) * 52845, so the
-- table takes the step's addition over and the sum is put right at the end (10149 for each byte). The
-- rest of the step is plain arithmetic, which Lua's machine does in place; a table for it would be a
-- look-up that misses the processor's cache, one more per byte.
local KEY_SHIFT = 10149
local CIPHER = {}
do
    local nibbles = {}
    for a = 0, 15 do
        for b = 0, 15 do
            nibbles[a * 16 + b] = core.xor8(a, b)
        end
    end
    for high = 0, 255 do
        local hh, hl = (high - high % 16) / 16, high % 16
        for b = 0, 255 do
            CIPHER[high * 256 + b] = nibbles[hh * 16 + (b - b % 16) / 16] * 16 + nibbles[hl * 16 + b % 16] -
                KEY_SHIFT
        end
    end
end

-- The little-endian unsigned 32-bit number at the 0-based offset of a byte string.
function core.le32(bytes, offset)
    local b0, b1, b2, b3 = bytes:byte(offset + 1, offset + 4)
    return b0 + b1 * 256 + b2 * 65536 + b3 * 16777216
end

-- The payload checksum: the sum of the bytes from the 0-based offset to the end, each enciphered with
-- the eexec key schedule (key 55665; c = b XOR (key >> 8); key = (c + key) * 52845 + 22719 mod 65536).
-- key - key % 256 is the key's high byte times 256: the row of CIPHER that b is looked up in. Each
-- operation of Lua 5.2's machine costs tens of the processor's instructions, so a byte is one line.
function core.checksum(bytes, offset)
    local cipher, byte = CIPHER, string.byte
    local key, sum, c = 55665, 0, 0
    local last = #bytes
    local i = offset + 1
    -- Sixteen bytes at a time, taken out of the string at once.
    while i + 15 <= last do
        local b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b16 = byte(bytes, i, i + 15)
        c = cipher[key - key % 256 + b1]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b2]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b3]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b4]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b5]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b6]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b7]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b8]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b9]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b10]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b11]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b12]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b13]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b14]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b15]; sum = sum + c; key = (c + key) * 52845 % 65536
        c = cipher[key - key % 256 + b16]; sum = sum + c; key = (c + key) * 52845 % 65536
        i = i + 16
    end
    while i <= last do
        c = cipher[key - key % 256 + byte(bytes, i)]; sum = sum + c; key = (c + key) * 52845 % 65536
        i = i + 1
    end
    return (sum + KEY_SHIFT * (last - offset)) % 4294967296
end

-- The largest sum a payload of the datagram's length can reach: 255 a byte.
function core.largest_checksum(length)
    return 255 * (length - core.HEADER_LENGTH)
end

local byte = string.byte

-- The values a kind-1 frame hands the host, by the low byte of its presence mask (every bit the module
-- reads lies there), for a frame that holds them all (KIND1_REACH bytes, the end of the furthest one):
-- lists made once, so that a frame makes none of its own. The lists are shared: read, never written.
local KIND1_REACH = 0
for _, row in ipairs(KIND1_VALUES) do
    KIND1_REACH = math.max(KIND1_REACH, row.offset + row.width)
end
local KIND1_BY_MASK = {}
for low = 0, 255 do
    local list = {}
    for _, row in ipairs(KIND1_VALUES) do
        if low % row.span >= row.place then
            list[#list + 1] = row
        end
    end
    KIND1_BY_MASK[low] = list
end
local KIND2_VALUES = { core.KIND2_VALUE }
local NO_VALUES = {}

-- The kind-1 values that a frame shorter than KIND1_REACH holds.
local function kind1_values_within(mask, length)
    local values = {}
    for i = 1, #KIND1_VALUES do
        local row = KIND1_VALUES[i]
        if mask % row.span >= row.place and length >= row.offset + row.width then
            values[#values + 1] = row
        end
    end
    return values
end

local VALID_REASON = {
    [1] = "valid: batched with kind 1 (25 to a record)",
    [2] = "valid: batched with kind 2 (5 to a record)",
}

-- What the module does with the datagram (a byte string): a table with length, stored and computed
-- checksum, valid, kind, status ("refused" or "batched"), reason (the module's words, with what it
-- means), and the values it passes to the host: { type, offset, width, double } (a shared list: read
-- it, never write it). computed, when given, is the payload's checksum, already summed.
function core.judge(bytes, computed)
    local length = #bytes
    if length == 0 then
        return { length = 0, values = NO_VALUES, stored = false, computed = false, valid = false, kind = false,
            status = "refused", reason = core.EMPTY, empty = true }
    end
    if length < core.HEADER_LENGTH then
        return { length = length, values = NO_VALUES, stored = false, computed = false, valid = false,
            kind = false, status = "refused", short = true,
            reason = core.INVALID .. ": " .. length .. " bytes, shorter than the 32-byte header" }
    end
    -- The header's numbers in one fetch: the kind at 8, the checksum at 26.
    local k0, k1, k2, k3 = byte(bytes, 9, 12)
    local s0, s1, s2, s3 = byte(bytes, 27, 30)
    local kind = k0 + k1 * 256 + k2 * 65536 + k3 * 16777216
    local stored = s0 + s1 * 256 + s2 * 65536 + s3 * 16777216
    computed = computed or core.checksum(bytes, core.HEADER_LENGTH)
    -- Made with every field a frame fills in, so that the table is not grown field by field.
    local result = { length = length, values = NO_VALUES, stored = stored, computed = computed,
        valid = stored == computed, kind = kind, status = "refused", reason = false }
    if stored ~= computed then
        result.reason = string.format("%s: the checksum is 0x%08x, the payload sums to 0x%08x", core.INVALID,
            stored, computed)
        return result
    end
    if kind == 1 then
        if length >= 36 then
            local m0, m1, m2, m3 = byte(bytes, 33, 36)
            local mask = m0 + m1 * 256 + m2 * 65536 + m3 * 16777216
            result.mask = mask
            result.values = length >= KIND1_REACH and KIND1_BY_MASK[m0] or kind1_values_within(mask, length)
        end
    elseif kind == 2 then
        if length > core.KIND2_FLAG_OFFSET then
            local flag = byte(bytes, core.KIND2_FLAG_OFFSET + 1)
            result.flag = flag
            if flag % 2 == 1 and length >= core.KIND2_VALUE_OFFSET + 4 then
                result.values = KIND2_VALUES
            end
        end
    else
        result.unknown_kind = true
        result.reason = core.UNKNOWN_KIND .. ": kind " .. kind .. " has no batcher (only 1 and 2)"
        return result
    end
    if length ~= core.FRAME_LENGTH then
        result.wrong_length = true
        result.reason = string.format("%s: %d bytes, not %d; the kind-%d batch being collected is dropped " ..
            "(the values still reach the host)", core.WRONG_LENGTH, length, core.FRAME_LENGTH, kind)
        return result
    end
    result.status = "batched"
    result.reason = VALID_REASON[kind]
    return result
end

if Proto == nil then
    return core
end

-- ---- Wireshark --------------------------------------------------------------------------------------

local proto = Proto("velunor", "Velunor vehicle network frame")

local kind_names = { [1] = "vehicle values", [2] = "outside temperature" }
local fault_names = { [0] = "valid", [1] = "bad checksum", [2] = "wrong length", [3] = "unknown kind" }

local f = {
    length = ProtoField.uint32("velunor.length", "Length"),
    kind = ProtoField.uint32("velunor.kind", "Kind", base.DEC, kind_names),
    checksum = ProtoField.uint32("velunor.checksum", "Checksum", base.HEX),
    computed = ProtoField.uint32("velunor.checksum.computed", "Computed checksum", base.HEX),
    good = ProtoField.bool("velunor.checksum.good", "Checksum right"),
    status = ProtoField.string("velunor.status", "What the module does"),
    reason = ProtoField.string("velunor.reason", "Reason"),
    mask = ProtoField.uint32("velunor.mask", "Presence mask", base.HEX),
    flag = ProtoField.uint8("velunor.flag", "Value flag", base.HEX),
    flag_type0 = ProtoField.bool("velunor.flag.type0", "Type 0 (single at byte 36)", 8, nil, 0x01),
    value_type = ProtoField.int32("velunor.param.type", "Parameter type"),
    value = ProtoField.double("velunor.param.value", "Value"),
    text = ProtoField.string("velunor.param.text", "Value as text (reads back to the same double)"),
    sequence = ProtoField.uint32("velunor.sim.sequence", "Sequence number (within its kind or fault)"),
    magic = ProtoField.string("velunor.sim.magic", "Magic"),
    time = ProtoField.uint32("velunor.sim.time", "Vehicle time (ms)"),
    datagram = ProtoField.uint32("velunor.sim.datagram", "Datagram number of the run"),
    fault = ProtoField.uint8("velunor.sim.fault", "Fault sent", base.DEC, fault_names),
    version = ProtoField.uint8("velunor.sim.version", "Layout version"),
    payload = ProtoField.bytes("velunor.payload", "Payload"),
}
local mask_bits = {}
for _, row in ipairs(core.KIND1_VALUES) do
    local abbr = "velunor.mask.type" .. row.type
    local name = string.format("Type %d (%s at byte %d)", row.type, row.double and "double" or "single", row.offset)
    mask_bits[#mask_bits + 1] = ProtoField.bool(abbr, name, 32, nil, 2 ^ row.bit)
end

local fields = {}
for _, field in pairs(f) do
    fields[#fields + 1] = field
end
for _, field in ipairs(mask_bits) do
    fields[#fields + 1] = field
end
proto.fields = fields

-- Constant summaries, so that the expert information groups each kind of refusal into one row; the
-- reason field carries the values.
local e = {
    bad_checksum = ProtoExpert.new("velunor.checksum.bad", core.INVALID .. ": wrong checksum",
        expert.group.CHECKSUM, expert.severity.ERROR),
    short = ProtoExpert.new("velunor.short", core.INVALID .. ": shorter than the 32-byte header",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown_kind = ProtoExpert.new("velunor.kind.unknown", core.UNKNOWN_KIND .. ": a kind other than 1 and 2",
        expert.group.PROTOCOL, expert.severity.WARN),
    wrong_length = ProtoExpert.new("velunor.length.wrong", core.WRONG_LENGTH ..
        ": not 128 bytes; the batch of its kind being collected is dropped", expert.group.PROTOCOL,
        expert.severity.WARN),
}
proto.experts = { e.bad_checksum, e.short, e.unknown_kind, e.wrong_length }

proto.prefs.port = Pref.uint("UDP port", 3100, "The UDP port the module listens on (its \"Port\" setting)")
proto.prefs.heuristic = Pref.bool("Find frames on other ports", false,
    "Claim a UDP datagram on any port when it is longer than the header and its checksum fits. Wireshark " ..
    "then adds a hidden Lua item to every UDP datagram this is tried on, which protocol statistics count")

-- Wireshark's methods, taken from the first datagram's objects and called as plain functions: a method
-- looked up through its object costs about 800 instructions, a quarter of what a tree item costs. Each
-- still checks the object it is handed, as it does when called as a method.
local add, add_le, set_generated, add_expert, le_float
local raw, data_offset, remaining, captured

local function take_methods(tvb, tree)
    add, add_le = tree.add, tree.add_le
    set_generated, add_expert = tree.set_generated, tree.add_proto_expert_info
    raw, data_offset = tvb.raw, tvb.offset
    remaining, captured = tvb.reported_length_remaining, tvb.len
end

-- "VLNR" in bytes 4 to 7, read as a little-endian number: the simulator's numbering is there.
local MAGIC = 86 + 76 * 256 + 78 * 65536 + 82 * 16777216

-- The simulator's sequence number, where the datagram holds its numbering; nil where not.
local function numbered(bytes, length)
    if length < 22 then
        return nil
    end
    local q0, q1, q2, q3, m0, m1, m2, m3 = byte(bytes, 1, 8)
    if m0 + m1 * 256 + m2 * 65536 + m3 * 16777216 ~= MAGIC then
        return nil
    end
    return q0 + q1 * 256 + q2 * 65536 + q3 * 16777216
end

-- The numbering's fields, read out of the bytes here and shown over the numbering's 22 bytes: a range of
-- the datagram costs Wireshark as much as half a field.
local function add_numbering(tree, tvb, bytes)
    local range = tvb(0, 22)
    local numbering = add(tree, proto, range, "Simulator's frame numbering (bytes the module does not read)")
    local q0, q1, q2, q3 = byte(bytes, 1, 4)
    local t0, t1, t2, t3, d0, d1, d2, d3, fault, version = byte(bytes, 13, 22)
    add(numbering, f.sequence, range, q0 + q1 * 256 + q2 * 65536 + q3 * 16777216)
    add(numbering, f.magic, range, "VLNR")
    add(numbering, f.time, range, t0 + t1 * 256 + t2 * 65536 + t3 * 16777216)
    add(numbering, f.datagram, range, d0 + d1 * 256 + d2 * 65536 + d3 * 16777216)
    add(numbering, f.fault, range, fault)
    add(numbering, f.version, range, version)
end

-- The texts made lately, by value: a value seen again (a steady temperature, a car standing still) costs
-- a look-up. Emptied when full, so that it stays small.
local texts, text_count = {}, 0

-- The shortest text that reads back to the same double ("0.1", not 15 digits that read back to another
-- number), so that what Wireshark shows can be compared with what the module hands the host, bit for bit.
local DIGIT_2, DIGIT_8 = byte("2"), byte("8")
local function shortest(number)
    -- A number that a text of 15 digits or fewer reads back to prints as that text at 15 (%g drops the
    -- zeros); the rest need 16 or 17. Most values here need 16 or 17, so 16 is tried first: each try is
    -- a costly call.
    local text = string.format("%.16g", number)
    if tonumber(text) == number then
        -- The 15-digit text can read back only where this one's 16th digit is 0, 1 or 9: two units of
        -- that digit or more from it, it is further from the number than half a double's step (less than
        -- 1.12 units). Without an exponent (1e-4 to 1e15) the last character is that digit, or the text
        -- has fewer digits and is the 15-digit one.
        local last = byte(text, -1)
        local size = number < 0 and -number or number
        if last >= DIGIT_2 and last <= DIGIT_8 and size >= 1e-4 and size < 1e15 then
            return text
        end
        local shorter = string.format("%.15g", number)
        if tonumber(shorter) == number then
            return shorter
        end
        return text
    end
    return string.format("%.17g", number)
end

local function round_trip(number)
    if number ~= number then
        return "nan"
    elseif number == math.huge or number == -math.huge then
        return number > 0 and "inf" or "-inf"
    elseif number == 0 then
        return 1 / number < 0 and "-0" or "0" -- a table takes -0 and 0 for one key
    end
    local text = texts[number]
    if text == nil then
        text = shortest(number)
        if text_count == 4096 then
            texts, text_count = {}, 0
        end
        texts[number] = text
        text_count = text_count + 1
    end
    return text
end

-- Each value's line but its number, by its row.
local LABEL_HEAD, LABEL_TAIL = {}, {}
for _, row in ipairs(core.KIND1_VALUES) do
    LABEL_HEAD[row] = "Type " .. row.type .. ": "
    LABEL_TAIL[row] = " (" .. (row.double and "double" or "single") .. " at byte " .. row.offset .. ")"
end
LABEL_HEAD[core.KIND2_VALUE] = "Type " .. core.KIND2_VALUE.type .. ": "
LABEL_TAIL[core.KIND2_VALUE] = " (single at byte " .. core.KIND2_VALUE.offset .. ")"

local function add_values(tree, tvb, verdict)
    if verdict.mask ~= nil then
        local range = tvb(32, 4)
        local mask = add_le(tree, f.mask, range)
        for i = 1, #mask_bits do
            add_le(mask, mask_bits[i], range)
        end
    elseif verdict.flag ~= nil then
        local range = tvb(32, 1)
        add(add(tree, f.flag, range), f.flag_type0, range)
    end
    local values = verdict.values
    for i = 1, #values do
        local value = values[i]
        local range = tvb(value.offset, value.width)
        le_float = le_float or range.le_float
        local number = le_float(range)
        local text = round_trip(number)
        -- The value's own item carries the line, "Type 1: 88.25 (single at byte 52)".
        local item = add(tree, f.value, range, number, LABEL_HEAD[value] .. text .. LABEL_TAIL[value])
        set_generated(add(item, f.value_type, range, value.type))
        set_generated(add(item, f.text, range, text))
    end
end

-- The column text's pieces for frames the module batches, made once.
local INFO_KIND = { [1] = "Velunor kind 1", [2] = "Velunor kind 2" }
local INFO_VALUES = {}
for count = 0, #core.KIND1_VALUES do
    INFO_VALUES[count] = ", " .. count .. " value(s)"
end

-- The column text for a judged frame; sequence is the simulator's number, or nil.
local function info(verdict, length, sequence)
    if verdict.short then
        return core.INVALID .. " (short)"
    elseif not verdict.valid then
        return core.INVALID .. " (checksum)"
    elseif verdict.unknown_kind then
        return core.UNKNOWN_KIND .. " (kind " .. verdict.kind .. ")"
    elseif verdict.wrong_length then
        return core.WRONG_LENGTH .. " (" .. length .. " bytes)"
    end
    if sequence ~= nil then
        return INFO_KIND[verdict.kind] .. " #" .. sequence .. INFO_VALUES[#verdict.values]
    end
    return INFO_KIND[verdict.kind] .. INFO_VALUES[#verdict.values]
end

-- A tree that no one asked for (tshark's summary lines) comes as an item-less TreeItem: adding to it
-- does nothing, so the items are not made at all. Its text is compared whole, one operation of Lua's
-- machine; a Wireshark that words it otherwise only loses the shortcut.
local NO_TREE = "TreeItem: expired=false, has item=false, has subtree=false, they are the same"
local function no_tree(tree)
    return tostring(tree) == NO_TREE
end

-- length is the datagram's; bytes and computed, when given, are its bytes and its payload's checksum
-- (the heuristic's).
local function dissect(tvb, pinfo, tree, length, bytes, computed)
    local cols = pinfo.cols
    cols.protocol = "VELUNOR"
    if pinfo.fragmented then
        -- IP handed on the first piece of a datagram it did not put together (ip.defragment off).
        local item = add(tree, proto, tvb(), "Velunor vehicle network frame (a piece of a fragmented datagram)")
        set_generated(add(item, f.status, "fragment"))
        set_generated(add(item, f.reason, core.FRAGMENT))
        cols.info = "Velunor frame, a piece of a fragmented datagram"
        return captured(tvb)
    end
    -- The bytes as captured, in one call: their count tells a datagram the snap length cut.
    bytes = bytes or raw(tvb)
    if #bytes < length then
        -- Captured shorter than it was: the checksum cannot be judged.
        -- What was captured is still shown: the kind, and the simulator's numbering when it is all there.
        local item = add(tree, proto, tvb(), "Velunor vehicle network frame (captured only in part)")
        set_generated(add(item, f.length, length))
        local shown = "Velunor frame"
        if #bytes >= 12 then
            add_le(item, f.kind, tvb(8, 4))
            shown = "Velunor kind " .. core.le32(bytes, core.KIND_OFFSET)
            local sequence = numbered(bytes, #bytes)
            if sequence ~= nil then
                add_numbering(item, tvb, bytes)
                shown = shown .. " #" .. sequence
            end
        end
        cols.info = shown .. ", captured only in part"
        return #bytes
    end
    local verdict = core.judge(bytes, computed)
    -- An IPv6 address always holds a colon (Wireshark shows addresses unresolved unless asked to). Below
    -- 48 bytes into the frame (a link header, 40 of IPv6 and 8 of UDP) the datagram is IPv4: the address
    -- is not looked at.
    local sequence = numbered(bytes, length)
    local offset = data_offset(tvb)
    local ipv6 = offset >= 48 and tostring(pinfo.net_dst):find(":", 1, true) ~= nil
    if ipv6 then
        cols.info = "Velunor frame over IPv6, never received by the module"
    else
        cols.info = info(verdict, length, sequence)
    end
    if no_tree(tree) then
        return length
    end
    local status, reason = verdict.status, verdict.reason
    if ipv6 then
        status, reason = "not received", core.IPV6 .. "; over IPv4: " .. reason
    elseif offset == 8 then
        -- A reassembled datagram is a data source of its own, which begins with the UDP header.
        reason = reason .. "; " .. core.REASSEMBLED
    end
    local root = add(tree, proto, tvb()) -- its text is the protocol's name
    set_generated(add(root, f.length, length))
    set_generated(add(root, f.status, status))
    local reason_item = set_generated(add(root, f.reason, reason))
    -- Only what the module refuses is flagged: an IPv6 datagram it never sees is not its refusal.
    local flag = not ipv6
    if verdict.short then
        if flag then
            add_expert(reason_item, e.short)
        end
        add(root, f.payload, tvb())
        return length
    end
    if sequence ~= nil then
        add_numbering(root, tvb, bytes)
    end
    add_le(root, f.kind, tvb(core.KIND_OFFSET, 4))
    local checksum_range = tvb(core.CHECKSUM_OFFSET, 4)
    local checksum = add_le(root, f.checksum, checksum_range)
    set_generated(add(checksum, f.computed, checksum_range, verdict.computed))
    set_generated(add(checksum, f.good, checksum_range, verdict.valid))
    if not verdict.valid then
        if flag then
            add_expert(checksum, e.bad_checksum)
        end
        return length
    end
    add_values(root, tvb, verdict)
    if flag and verdict.unknown_kind then
        add_expert(reason_item, e.unknown_kind)
    elseif flag and verdict.wrong_length then
        add_expert(reason_item, e.wrong_length)
    end
    return length
end

function proto.dissector(tvb, pinfo, tree)
    if add == nil then
        take_methods(tvb, tree)
    end
    local length = remaining(tvb)
    if length == 0 then
        return 0 -- UDP hands on no empty datagram; Decode As on another layer might
    end
    return dissect(tvb, pinfo, tree, length)
end

-- The preference as last applied, kept here: reading it through proto.prefs costs two calls a datagram.
local heuristic_on = false

local function heuristic(tvb, pinfo, tree)
    if not heuristic_on then
        return false
    end
    if add == nil then
        take_methods(tvb, tree)
    end
    local length = remaining(tvb)
    if length <= core.HEADER_LENGTH or captured(tvb) < length then
        return false
    end
    -- Over an empty payload every checksum field of 0 would fit; a longer payload makes a chance fit rare.
    -- A checksum field larger than any payload of this length can sum to is let go unsummed.
    local bytes = raw(tvb, 0, length)
    local stored = core.le32(bytes, core.CHECKSUM_OFFSET)
    if stored > core.largest_checksum(length) then
        return false
    end
    local computed = core.checksum(bytes, core.HEADER_LENGTH)
    if stored ~= computed then
        return false
    end
    dissect(tvb, pinfo, tree, length, bytes, computed)
    return true
end

local udp_ports = DissectorTable.get("udp.port")
local registered_port = 0

local function register_port()
    if registered_port ~= 0 then
        udp_ports:remove(registered_port, proto)
    end
    registered_port = proto.prefs.port
    if registered_port ~= 0 then
        udp_ports:add(registered_port, proto)
    end
end

-- The heuristic is registered only once it is asked for: Wireshark calls a registered Lua heuristic on
-- every UDP datagram no port claims, and adds a hidden Lua item to each (which protocol statistics show)
-- even when the function at once says no. Once registered it stays, and the preference turns it off.
local heuristic_registered = false

local function register_heuristic()
    heuristic_on = proto.prefs.heuristic
    if heuristic_on and not heuristic_registered then
        proto:register_heuristic("udp", heuristic)
        heuristic_registered = true
    end
end

function proto.prefs_changed()
    if proto.prefs.port ~= registered_port then
        register_port()
    end
    register_heuristic()
end

register_port()
udp_ports:add_for_decode_as(proto)
