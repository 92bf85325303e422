-- Prints the dissector's judgement of each datagram file named after the dissector's path, one line each:
-- status, reason, computed checksum (or -), parameter types. Runs on any Lua from 5.2 on.
local core = dofile(arg[1])
for i = 2, #arg do
    local file = assert(io.open(arg[i], "rb"))
    local bytes = file:read("*a")
    file:close()
    local verdict = core.judge(bytes)
    local types = {}
    for _, value in ipairs(verdict.values) do
        types[#types + 1] = tostring(value.type)
    end
    local computed = verdict.computed and string.format("%d", verdict.computed) or "-"
    print(verdict.status .. "\t" .. verdict.reason .. "\t" .. computed .. "\t" .. table.concat(types, ","))
end
