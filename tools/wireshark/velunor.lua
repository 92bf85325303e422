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
-- The time goes into the checksum, one pass over the payload per datagram: the exclusive-or comes from a
-- tables made once, and the bytes are taken out of the string eight at a time. The heuristic
-- sums a datagram only when its checksum field is one its length can reach, and hands its sum on. Where
-- no tree is asked for (tshark's summary lines), only the columns are written.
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

-- The checksum's tables, so that a byte costs five operations of Lua's machine and no call: for a key K,
-- CIPHER_ROW[K] is the table that enciphers a byte b under K's high byte (c = CIPHER_ROW[K][b], one of
-- 256 shared rows), and for u = c + K, NEXT_KEY[u] is the next key, (u * 52845 + 22719) mod 65,536.
local CIPHER_ROW, NEXT_KEY = {}, {}
do
    local nibbles = {}
    for a = 0, 15 do
        for b = 0, 15 do
            nibbles[a * 16 + b] = core.xor8(a, b)
        end
    end
    local rows = {}
    for high = 0, 255 do
        local row = {}
        local hh, hl = (high - high % 16) / 16, high % 16
        for b = 0, 255 do
            row[b] = nibbles[hh * 16 + (b - b % 16) / 16] * 16 + nibbles[hl * 16 + b % 16]
        end
        rows[high] = row
    end
    for key = 0, 65535 do
        CIPHER_ROW[key] = rows[(key - key % 256) / 256]
    end
    for u = 0, 65535 + 255 do
        NEXT_KEY[u] = (u * 52845 + 22719) % 65536
    end
end

-- Whether bit n (0 = lowest) of a non-negative integer is set.
-- Bit n is set when the value's remainder by 2^(n+1) reaches 2^n: one operation of the machine, no
-- call into the math library.
function core.bit_set(value, n)
    local bit = 2 ^ n
    return value % (bit + bit) >= bit
end

-- The little-endian unsigned 32-bit number at the 0-based offset of a byte string.
function core.le32(bytes, offset)
    local b0, b1, b2, b3 = bytes:byte(offset + 1, offset + 4)
    return b0 + b1 * 256 + b2 * 65536 + b3 * 16777216
end

-- The payload checksum: the sum of the bytes from the 0-based offset to the end, each enciphered with
-- the eexec key schedule (key 55665; c = b XOR (key >> 8); key = (c + key) * 52845 + 22719 mod 65536).
function core.checksum(bytes, offset)
    local rows, next_key, byte = CIPHER_ROW, NEXT_KEY, string.byte
    local key, sum, c = 55665, 0, 0
    local last = #bytes
    local i = offset + 1
    -- Eight bytes at a time, taken out of the string at once.
    while i + 7 <= last do
        local b1, b2, b3, b4, b5, b6, b7, b8 = byte(bytes, i, i + 7)
        c = rows[key][b1]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b2]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b3]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b4]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b5]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b6]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b7]
        sum = sum + c
        key = next_key[c + key]
        c = rows[key][b8]
        sum = sum + c
        key = next_key[c + key]
        i = i + 8
    end
    while i <= last do
        c = rows[key][byte(bytes, i)]
        sum = sum + c
        key = next_key[c + key]
        i = i + 1
    end
    return sum % 4294967296
end

-- The largest sum a payload of the datagram's length can reach: 255 a byte.
function core.largest_checksum(length)
    return 255 * (length - core.HEADER_LENGTH)
end

-- Whether a field of the width at the offset lies wholly inside a datagram of the length.
local function holds(length, offset, width)
    return length >= offset + width
end

local VALID_REASON = {
    [1] = "valid: batched with kind 1 (25 to a record)",
    [2] = "valid: batched with kind 2 (5 to a record)",
}

-- What the module does with the datagram (a byte string): a table with length, stored and computed
-- checksum, valid, kind, status ("refused" or "batched"), reason (the module's words, with what it
-- means), and the values it passes to the host: { type, offset, width, double }. computed, when given,
-- is the payload's checksum, already summed.
function core.judge(bytes, computed)
    local length = #bytes
    -- Made with the fields a frame fills in, so that the table is not grown field by field.
    local result = { length = length, values = {}, stored = false, computed = false, valid = false,
        kind = false, status = "refused", reason = false }
    if length == 0 then
        result.status = "refused"
        result.empty = true
        result.reason = core.EMPTY
        return result
    end
    if length < core.HEADER_LENGTH then
        result.status = "refused"
        result.short = true
        result.reason = core.INVALID .. ": " .. length .. " bytes, shorter than the 32-byte header"
        return result
    end
    result.stored = core.le32(bytes, core.CHECKSUM_OFFSET)
    result.computed = computed or core.checksum(bytes, core.HEADER_LENGTH)
    result.valid = result.stored == result.computed
    result.kind = core.le32(bytes, core.KIND_OFFSET)
    if not result.valid then
        result.status = "refused"
        result.reason = string.format("%s: the checksum is 0x%08x, the payload sums to 0x%08x", core.INVALID,
            result.stored, result.computed)
        return result
    end
    if result.kind == 1 then
        if holds(length, 32, 4) then
            result.mask = core.le32(bytes, 32)
            -- The rows themselves are handed out: a frame's values make no tables of their own.
            local mask, values = result.mask, result.values
            for i = 1, #KIND1_VALUES do
                local row = KIND1_VALUES[i]
                if mask % row.span >= row.place and length >= row.offset + row.width then
                    values[#values + 1] = row
                end
            end
        end
    elseif result.kind == 2 then
        if holds(length, core.KIND2_FLAG_OFFSET, 1) then
            result.flag = bytes:byte(core.KIND2_FLAG_OFFSET + 1)
            if core.bit_set(result.flag, 0) and holds(length, core.KIND2_VALUE_OFFSET, 4) then
                result.values[1] = core.KIND2_VALUE
            end
        end
    else
        result.status = "refused"
        result.unknown_kind = true
        result.reason = core.UNKNOWN_KIND .. ": kind " .. result.kind .. " has no batcher (only 1 and 2)"
        return result
    end
    if length ~= core.FRAME_LENGTH then
        result.status = "refused"
        result.wrong_length = true
        result.reason = string.format("%s: %d bytes, not %d; the kind-%d batch being collected is dropped " ..
            "(the values still reach the host)", core.WRONG_LENGTH, length, core.FRAME_LENGTH, result.kind)
        return result
    end
    result.status = "batched"
    result.reason = VALID_REASON[result.kind]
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

local function is_numbered(bytes, length)
    return length >= 22 and bytes:sub(5, 8) == "VLNR"
end

local function add_numbering(tree, tvb)
    local numbering = tree:add(proto, tvb(0, 22), "Simulator's frame numbering (bytes the module does not read)")
    numbering:add_le(f.sequence, tvb(0, 4))
    numbering:add(f.magic, tvb(4, 4))
    numbering:add_le(f.time, tvb(12, 4))
    numbering:add_le(f.datagram, tvb(16, 4))
    numbering:add(f.fault, tvb(20, 1))
    numbering:add(f.version, tvb(21, 1))
end

-- The shortest text that reads back to the same double ("0.1", not 15 digits that read back to another
-- number), so that what Wireshark shows can be compared with what the module hands the host, bit for bit.
local function round_trip(number)
    if number ~= number then
        return "nan"
    elseif number == math.huge or number == -math.huge then
        return number > 0 and "inf" or "-inf"
    end
    -- A number that a shorter text reads back to prints as that text at 15 digits (%g drops the zeros);
    -- the rest need 16 or 17.
    local text = string.format("%.15g", number)
    if tonumber(text) ~= number then
        text = string.format("%.16g", number)
        if tonumber(text) ~= number then
            text = string.format("%.17g", number)
        end
    end
    return text
end

local function add_values(tree, tvb, verdict)
    if verdict.mask ~= nil then
        local range = tvb(32, 4)
        local mask = tree:add_le(f.mask, range)
        for _, field in ipairs(mask_bits) do
            mask:add_le(field, range)
        end
    elseif verdict.flag ~= nil then
        local range = tvb(32, 1)
        local flag = tree:add(f.flag, range)
        flag:add(f.flag_type0, range)
    end
    for _, value in ipairs(verdict.values) do
        local range = tvb(value.offset, value.width)
        local number = range:le_float()
        local text = round_trip(number)
        local item = tree:add(proto, range, string.format("Type %d: %s (%s at byte %d)", value.type, text,
            value.double and "double" or "single", value.offset))
        item:add(f.value_type, range, value.type):set_generated()
        item:add(f.value, range, number)
        item:add(f.text, range, text):set_generated()
    end
end

-- The column text for a judged frame.
local function info(verdict, bytes, length)
    if verdict.short then
        return core.INVALID .. " (short)"
    elseif not verdict.valid then
        return core.INVALID .. " (checksum)"
    elseif verdict.unknown_kind then
        return core.UNKNOWN_KIND .. " (kind " .. verdict.kind .. ")"
    elseif verdict.wrong_length then
        return core.WRONG_LENGTH .. " (" .. length .. " bytes)"
    elseif is_numbered(bytes, length) then
        return string.format("Velunor kind %d #%d, %d value(s)", verdict.kind, core.le32(bytes, 0), #verdict.values)
    end
    return string.format("Velunor kind %d, %d value(s)", verdict.kind, #verdict.values)
end

-- A tree that no one asked for (tshark's summary lines) comes as an item-less TreeItem: adding to it
-- does nothing, so the items are not made at all.
local function no_tree(tree)
    return tostring(tree):find("has item=false", 1, true) ~= nil
end

-- length is the datagram's; bytes and computed, when given, are its bytes and its payload's checksum
-- (the heuristic's).
local function dissect(tvb, pinfo, tree, length, bytes, computed)
    local cols = pinfo.cols
    cols.protocol = "VELUNOR"
    if pinfo.fragmented then
        -- IP handed on the first piece of a datagram it did not put together (ip.defragment off).
        local item = tree:add(proto, tvb(), "Velunor vehicle network frame (a piece of a fragmented datagram)")
        item:add(f.status, "fragment"):set_generated()
        item:add(f.reason, core.FRAGMENT):set_generated()
        cols.info = "Velunor frame, a piece of a fragmented datagram"
        return tvb:len()
    end
    if tvb:len() < length then
        -- Captured shorter than it was: the checksum cannot be judged.
        -- What was captured is still shown: the kind, and the simulator's numbering when it is all there.
        local item = tree:add(proto, tvb(), "Velunor vehicle network frame (captured only in part)")
        item:add(f.length, length):set_generated()
        local shown = "Velunor frame"
        if tvb:len() >= 12 then
            item:add_le(f.kind, tvb(8, 4))
            shown = string.format("Velunor kind %d", tvb(8, 4):le_uint())
            if tvb:len() >= 22 and tvb:raw(4, 4) == "VLNR" then
                add_numbering(item, tvb)
                shown = string.format("%s #%d", shown, tvb(0, 4):le_uint())
            end
        end
        cols.info = shown .. ", captured only in part"
        return tvb:len()
    end
    bytes = bytes or tvb:raw(0, length)
    local verdict = core.judge(bytes, computed)
    -- An IPv6 address always holds a colon (Wireshark shows addresses unresolved unless asked to). Below
    -- 48 bytes into the frame (a link header, 40 of IPv6 and 8 of UDP) the datagram is IPv4: the address
    -- is not looked at.
    local ipv6 = tvb:offset() >= 48 and tostring(pinfo.net_dst):find(":", 1, true) ~= nil
    if ipv6 then
        cols.info = "Velunor frame over IPv6, never received by the module"
    else
        cols.info = info(verdict, bytes, length)
    end
    if no_tree(tree) then
        return length
    end
    local status, reason = verdict.status, verdict.reason
    if ipv6 then
        status, reason = "not received", core.IPV6 .. "; over IPv4: " .. reason
    elseif tvb:offset() == 8 then
        -- A reassembled datagram is a data source of its own, which begins with the UDP header.
        reason = reason .. "; " .. core.REASSEMBLED
    end
    local root = tree:add(proto, tvb(), "Velunor vehicle network frame")
    root:add(f.length, length):set_generated()
    root:add(f.status, status):set_generated()
    local reason_item = root:add(f.reason, reason):set_generated()
    -- Only what the module refuses is flagged: an IPv6 datagram it never sees is not its refusal.
    local flag = not ipv6
    if verdict.short then
        if flag then
            reason_item:add_proto_expert_info(e.short)
        end
        root:add(f.payload, tvb())
        return length
    end
    if is_numbered(bytes, length) then
        add_numbering(root, tvb)
    end
    root:add_le(f.kind, tvb(core.KIND_OFFSET, 4))
    local checksum_range = tvb(core.CHECKSUM_OFFSET, 4)
    local checksum = root:add_le(f.checksum, checksum_range)
    checksum:add(f.computed, checksum_range, verdict.computed):set_generated()
    checksum:add(f.good, checksum_range, verdict.valid):set_generated()
    if not verdict.valid then
        if flag then
            checksum:add_proto_expert_info(e.bad_checksum)
        end
        return length
    end
    add_values(root, tvb, verdict)
    if flag and verdict.unknown_kind then
        reason_item:add_proto_expert_info(e.unknown_kind)
    elseif flag and verdict.wrong_length then
        reason_item:add_proto_expert_info(e.wrong_length)
    end
    return length
end

function proto.dissector(tvb, pinfo, tree)
    local length = tvb:reported_length_remaining()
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
    local length = tvb:reported_length_remaining()
    if length <= core.HEADER_LENGTH or tvb:len() < length then
        return false
    end
    -- Over an empty payload every checksum field of 0 would fit; a longer payload makes a chance fit rare.
    -- A checksum field larger than any payload of this length can sum to is let go unsummed.
    local bytes = tvb:raw(0, length)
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
