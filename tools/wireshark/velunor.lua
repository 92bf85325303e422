-- Wireshark dissector for the Velunor vehicle network frame: one frame per UDP datagram, little-endian.
--
-- It shows what the module makes of each datagram: the kind and the checksum it reads, whether the
-- checksum is right (computed over the payload, bytes 32 to the end), the reason it refuses a frame in
-- its own words, the values it hands the host with their parameter types, and the numbering that the
-- vehicle simulator writes into header bytes the module does not read.
--
-- Registered on UDP port 3100 (preference "velunor.port"; Decode As works too) and as a heuristic
-- dissector on UDP that claims a datagram only when it is longer than the header and its checksum fits.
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

-- Kind-1 values: the presence-mask bit, the parameter type, the offset and whether it is a double, in
-- the order the module hands them to the host.
core.KIND1_VALUES = {
    { bit = 2, type = 1, offset = 52, double = false },
    { bit = 4, type = 2, offset = 64, double = true },
    { bit = 7, type = 4, offset = 80, double = false },
    { bit = 6, type = 6, offset = 76, double = false },
    { bit = 5, type = 7, offset = 72, double = false },
}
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

-- Whether bit n (0 = lowest) of a non-negative integer is set.
function core.bit_set(value, n)
    return math.floor(value / 2 ^ n) % 2 == 1
end

-- The little-endian unsigned 32-bit number at the 0-based offset of a byte string.
function core.le32(bytes, offset)
    local b0, b1, b2, b3 = bytes:byte(offset + 1, offset + 4)
    return b0 + b1 * 256 + b2 * 65536 + b3 * 16777216
end

-- The payload checksum: the sum of the bytes from the 0-based offset to the end, each enciphered with
-- the eexec key schedule (key 55665; c = b XOR (key >> 8); key = (c + key) * 52845 + 22719 mod 65536).
function core.checksum(bytes, offset)
    local key, sum = 55665, 0
    for i = offset + 1, #bytes do
        local c = core.xor8(bytes:byte(i), math.floor(key / 256))
        sum = sum + c
        key = ((c + key) * 52845 + 22719) % 65536
    end
    return sum % 4294967296
end

-- Whether a field of the width at the offset lies wholly inside a datagram of the length.
local function holds(length, offset, width)
    return length >= offset + width
end

-- What the module does with the datagram (a byte string): a table with length, stored and computed
-- checksum, valid, kind, status ("empty", "refused" or "batched"), reason (the module's words, with
-- what it means), and the values it passes to the host: { type, offset, width, double }.
function core.judge(bytes)
    local length = #bytes
    local result = { length = length, values = {} }
    if length == 0 then
        result.status = "empty"
        result.reason = "an empty datagram: it only refreshes the sensor's health"
        return result
    end
    if length < core.HEADER_LENGTH then
        result.status = "refused"
        result.short = true
        result.reason = core.INVALID .. ": " .. length .. " bytes, shorter than the 32-byte header"
        return result
    end
    result.stored = core.le32(bytes, core.CHECKSUM_OFFSET)
    result.computed = core.checksum(bytes, core.HEADER_LENGTH)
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
            for _, row in ipairs(core.KIND1_VALUES) do
                local width = row.double and 8 or 4
                if core.bit_set(result.mask, row.bit) and holds(length, row.offset, width) then
                    result.values[#result.values + 1] =
                        { type = row.type, offset = row.offset, width = width, double = row.double }
                end
            end
        end
    elseif result.kind == 2 then
        if holds(length, core.KIND2_FLAG_OFFSET, 1) then
            result.flag = bytes:byte(core.KIND2_FLAG_OFFSET + 1)
            if core.bit_set(result.flag, 0) and holds(length, core.KIND2_VALUE_OFFSET, 4) then
                result.values[1] = { type = 0, offset = core.KIND2_VALUE_OFFSET, width = 4, double = false }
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
    result.reason = string.format("valid: batched with kind %d (%d to a record)", result.kind,
        result.kind == 1 and 25 or 5)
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

local e = {
    bad_checksum = ProtoExpert.new("velunor.checksum.bad", core.INVALID .. ": wrong checksum",
        expert.group.CHECKSUM, expert.severity.ERROR),
    short = ProtoExpert.new("velunor.short", core.INVALID .. ": shorter than the header",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown_kind = ProtoExpert.new("velunor.kind.unknown", core.UNKNOWN_KIND .. ": unknown kind",
        expert.group.PROTOCOL, expert.severity.WARN),
    wrong_length = ProtoExpert.new("velunor.length.wrong", core.WRONG_LENGTH .. ": wrong length",
        expert.group.PROTOCOL, expert.severity.WARN),
}
proto.experts = { e.bad_checksum, e.short, e.unknown_kind, e.wrong_length }

proto.prefs.port = Pref.uint("UDP port", 3100, "The UDP port the module listens on (its \"Port\" setting)")
proto.prefs.heuristic = Pref.bool("Find frames on other ports", true,
    "Claim a UDP datagram on any port when it is longer than the header and its checksum fits")

local function is_numbered(tvb, length)
    return length >= 22 and tvb(4, 4):string() == "VLNR"
end

local function add_numbering(tree, tvb, length)
    if not is_numbered(tvb, length) then
        return
    end
    local numbering = tree:add(proto, tvb(0, 22), "Simulator's frame numbering (bytes the module does not read)")
    numbering:add_le(f.sequence, tvb(0, 4))
    numbering:add(f.magic, tvb(4, 4))
    numbering:add_le(f.time, tvb(12, 4))
    numbering:add_le(f.datagram, tvb(16, 4))
    numbering:add(f.fault, tvb(20, 1))
    numbering:add(f.version, tvb(21, 1))
end

local function add_values(tree, tvb, verdict)
    if verdict.mask ~= nil then
        local mask = tree:add_le(f.mask, tvb(32, 4))
        for _, field in ipairs(mask_bits) do
            mask:add_le(field, tvb(32, 4))
        end
    elseif verdict.flag ~= nil then
        local flag = tree:add(f.flag, tvb(32, 1))
        flag:add(f.flag_type0, tvb(32, 1))
    end
    for _, value in ipairs(verdict.values) do
        local range = tvb(value.offset, value.width)
        local number = range:le_float()
        local item = tree:add(proto, range, string.format("Type %d: %.10g (%s at byte %d)", value.type, number,
            value.double and "double" or "single", value.offset))
        item:add(f.value_type, range, value.type):set_generated()
        item:add(f.value, range, number)
    end
end

function proto.dissector(tvb, pinfo, tree)
    local length = tvb:reported_length_remaining()
    pinfo.cols.protocol = "VELUNOR"
    if length == 0 then
        return 0 -- UDP keeps an empty datagram; to the module it only refreshes the sensor's health
    end
    if tvb:len() < length then
        -- Captured shorter than it was: the checksum cannot be judged.
        local item = tree:add(proto, tvb(), "Velunor vehicle network frame (captured only in part)")
        item:add(f.length, length):set_generated()
        pinfo.cols.info = "Velunor frame, captured only in part"
        return tvb:len()
    end
    local verdict = core.judge(tvb:raw(0, length))
    local root = tree:add(proto, tvb(), "Velunor vehicle network frame")
    root:add(f.length, length):set_generated()
    root:add(f.status, verdict.status):set_generated()
    local reason = root:add(f.reason, verdict.reason):set_generated()
    if verdict.short then
        reason:add_proto_expert_info(e.short, verdict.reason)
        root:add(f.payload, tvb())
        pinfo.cols.info = core.INVALID .. " (short)"
        return length
    end
    add_numbering(root, tvb, length)
    root:add_le(f.kind, tvb(core.KIND_OFFSET, 4))
    local checksum = root:add_le(f.checksum, tvb(core.CHECKSUM_OFFSET, 4))
    checksum:add(f.computed, tvb(core.CHECKSUM_OFFSET, 4), verdict.computed):set_generated()
    checksum:add(f.good, tvb(core.CHECKSUM_OFFSET, 4), verdict.valid):set_generated()
    if not verdict.valid then
        checksum:add_proto_expert_info(e.bad_checksum, verdict.reason)
        pinfo.cols.info = core.INVALID .. " (checksum)"
        return length
    end
    add_values(root, tvb, verdict)
    if verdict.unknown_kind then
        reason:add_proto_expert_info(e.unknown_kind, verdict.reason)
        pinfo.cols.info = core.UNKNOWN_KIND .. " (kind " .. verdict.kind .. ")"
    elseif verdict.wrong_length then
        reason:add_proto_expert_info(e.wrong_length, verdict.reason)
        pinfo.cols.info = core.WRONG_LENGTH .. " (" .. length .. " bytes)"
    elseif is_numbered(tvb, length) then
        pinfo.cols.info = string.format("Velunor kind %d #%d, %d value(s)", verdict.kind, tvb(0, 4):le_uint(),
            #verdict.values)
    else
        pinfo.cols.info = string.format("Velunor kind %d, %d value(s)", verdict.kind, #verdict.values)
    end
    return length
end

local function heuristic(tvb, pinfo, tree)
    if not proto.prefs.heuristic then
        return false
    end
    local length = tvb:reported_length_remaining()
    if length <= core.HEADER_LENGTH or tvb:len() < length then
        return false
    end
    -- Over an empty payload every checksum field of 0 would fit; a longer payload makes a chance fit rare.
    local bytes = tvb:raw(0, length)
    if core.le32(bytes, core.CHECKSUM_OFFSET) ~= core.checksum(bytes, core.HEADER_LENGTH) then
        return false
    end
    proto.dissector(tvb, pinfo, tree)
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

function proto.prefs_changed()
    if proto.prefs.port ~= registered_port then
        register_port()
    end
end

register_port()
udp_ports:add_for_decode_as(proto)
proto:register_heuristic("udp", heuristic)
