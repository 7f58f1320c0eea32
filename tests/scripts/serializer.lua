-- The binary value serializer, the compressed blocks and the value hash as scripts use them.

local function bytes(s)
	return table.concat({ string.byte(s, 1, -1) }, ",")
end

local function check(got, want, what)
	assert(got == want, what .. ": got " .. tostring(got) .. ", expected " .. tostring(want))
end

-- Encodings of single values.
local cases = {
	{ "nil", { nil }, "1" },
	{ "true", { true }, "2" },
	{ "false", { false }, "3" },
	{ "2.9 floors", { 2.9 }, "10,130" },
	{ "2", { 2 }, "10,130" },
	{ "1.9 floors to 1", { 1.9 }, "16" },
	{ "0", { 0 }, "15" },
	{ "-1", { -1 }, "17" },
	{ "128", { 128 }, "11,128,128" },
	{ "-129", { -129 }, "11,127,127" },
	{ "2^23", { 2 ^ 23 }, "13,0,0,128,128" },
	{ "-2^23", { -(2 ^ 23) }, "12,0,0,0" },
	{ "2^40", { 2 ^ 40 }, "18,0,0,0,0,0,129" },
	{ "2^47", { 2 ^ 47 }, "19,0,0,0,0,0,128,0,128" },
	{ "NaN writes 0", { (1e300 * 1e300) - (1e300 * 1e300) }, "15" },
	{ "empty string", { "" }, "60" },
	{ "short string", { "ab" }, "62,97,98" },
	{ "table", { { 10, 20, x = 1 } }, "30,10,138,10,148,31,61,120,16,32" },
	{ "float key floors into the array", { { 1, [1.5] = "lost" } }, "30,16,31,32" },
	{ "float key kept beyond the array", { { [1.5] = "a" } }, "30,31,16,61,97,32" },
	{ "point 2D 16", { point(1, 2) }, "40,1,128,2,128" },
	{ "point 2D packed", { point(100000, -3) }, nil },
	{ "point 3D 32", { point(1, 2, 40000) }, "43,1,0,0,128,2,0,0,128,64,156,0,128" },
	{ "pstr", { pstr("hi") }, "50,2,104,105" },
	{ "two values", { 1, "a" }, "16,61,97" },
}
for _, c in ipairs(cases) do
	local s = Serialize(table.unpack(c[2], 1, c[2].n or #c[2] > 0 and #c[2] or 1))
	if c[3] then
		check(bytes(s), c[3], c[1])
	end
end
check(bytes(Serialize(point(100000, -3))):sub(1, 2), "44", "packed tag")
check(Serialize(), "", "no arguments")
check(#Serialize(string.rep("x", 30)), 32, "30 bytes: tag 21")
check(string.byte(Serialize(string.rep("x", 30))), 21, "tag 21")
check(bytes(Serialize(string.rep("x", 256)):sub(1, 3)), "22,0,1", "tag 22")
check(bytes(Serialize(string.rep("x", 65536)):sub(1, 5)), "23,0,0,1,128", "tag 23")

-- Round trips keep every kind of value.
local function same(a, b)
	if type(a) ~= type(b) then
		return false
	end
	if type(a) ~= "table" then
		return a == b
	end
	for k, v in pairs(a) do
		if not same(v, b[k]) then
			return false
		end
	end
	for k in pairs(b) do
		if a[k] == nil then
			return false
		end
	end
	return true
end
local values = { 0, 1, -1, 127, -128, 32767, -32768, 2 ^ 23 - 1, -(2 ^ 23), 2 ^ 31 - 1, -(2 ^ 31), 2 ^ 47 - 1,
	-(2 ^ 47), 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, "", "x", string.rep("y", 29),
	string.rep("z", 255), string.rep("w", 65535), string.rep("v", 70000), true, false,
	{ 1, 2, { a = { b = "c" } }, [-5] = "neg", [true] = false } }
for i, v in ipairs(values) do
	local r = Unserialize(Serialize(v))
	assert(same(r, v), "round trip " .. i)
end
for _, p in ipairs({ point(1, 2), point(-32768, 32767), point(524287, -524288), point(-524289, 0), point(2 ^ 31 - 1, 5),
	point(1, 2, 3), point(70000, 2, -3) }) do
	local r = Unserialize(Serialize(p))
	assert(r == p and IsPoint(r), tostring(p))
end
local bx = box(1, 2, 300000, 4)
assert(Unserialize(Serialize(bx)) == bx)
local ps = Unserialize(Serialize(pstr("bytes\0here")))
assert(IsPStr(ps) and ps:str() == "bytes\0here")

-- Depth: level 7 may hold only an empty table; cycles stop there.
local function nest(n, inner)
	local t = inner
	for _ = 1, n do
		t = { t }
	end
	return t
end
check(select(2, Serialize(nest(7, { 1 }))), "Maximum table depth reached!", "eight levels with a value")
assert(type(Serialize(nest(7, {}))) == "string", "eight levels, innermost empty")
local cyc = {}
cyc.self = cyc
check(select(2, Serialize(cyc)), "Maximum table depth reached!", "cycle")
check(select(2, Serialize(print)), "Invalid serialize type!", "function")
check(select(2, Serialize(coroutine.create(print))), "Invalid serialize type!", "thread")

-- Reading stops at the first value that cannot be read and returns the values before it.
local function count(...)
	return select("#", ...)
end
check(count(Unserialize("")), 0, "empty data")
check(count(Unserialize({})), 0, "not data")
check(count(Unserialize("\16\11\1")), 1, "truncated integer")
check(count(Unserialize("\16\101\16")), 1, "index without a string table")
check(count(Unserialize("\16\0\16")), 1, "tag 0")
check(count(Unserialize("\16\255")), 1, "unknown tag")
check(count(Unserialize("\16\31")), 1, "hash tag as a value")
check(count(Unserialize("\16\45\40\1\128\1\128\16")), 1, "box of a point and a number")
check(count(Unserialize("\16\30\16\31\1\16\32")), 1, "nil key")
check(count(Unserialize(pstr("\16\16"))), 2, "pstr data")

-- Reader nesting is bounded: a million table openings fail without recursing away.
check(count(Unserialize(string.rep("\30", 1000000))), 0, "a million tag 30")
check(count(Unserialize(string.rep("\30", 64) .. string.rep("\31\32", 64))), 1, "64 nested tables")
check(count(Unserialize(string.rep("\30", 65) .. string.rep("\31\32", 65))), 0, "65 nested tables")

-- String tables serve both directions.
local st = { hello = 1, world = 154, [1] = "hello", [154] = "world", [2] = 42 }
check(bytes(SerializeStr(st, "hello", "world", "other")), "101,254,65,111,116,104,101,114", "indexed")
check(table.concat({ UnserializeStr(st, "\101\254\102") }, " "), "hello world 42", "index to number")
check(bytes(SerializeStr(nil, "hello")), "65,104,101,108,108,111", "no table")
check(count(UnserializeStr(st, "\16\103")), 1, "missing index")

-- Game objects travel as handles.
g_Classes = { Unit = {} }
local obj = { class = "Unit", handle = 5, hp = 100 }
local far = { class = "Unit", handle = 100000 }
HandleToObject = { [5] = obj, [100000] = far }
check(bytes(Serialize(obj)), "90,5,128", "object")
check(bytes(Serialize(far)), "91,160,134,1,128", "far object")
assert(Unserialize(Serialize(obj)) == obj and Unserialize(Serialize(far)) == far)
check(bytes(Serialize({ class = "Unit", handle = true })), "1", "boolean handle")
check(select(2, Serialize({ class = "Unit" })), "Trying to serialize an object without a handle!", "no handle")
check(select(2, Serialize({ [{ class = "Unit", handle = false }] = 1 })), "Using nil as a table key", "nil key")
check(bytes(Serialize({ class = "NotAClass", handle = 5 })):sub(1, 2), "30", "unknown class is a table")
HandleToObject[5] = nil
check(count(Unserialize("\90\5\128\16")), 2, "missing object reads nil and goes on")
assert(Unserialize("\90\5\128") == nil)
check(#GetMissingObjectHandles(), 0, "missing handles")
assert(GetMissingObjectHandles() ~= GetMissingObjectHandles())

-- Own encodings through __serialize and the class's __unserialize.
Vec = {}
local vecmeta = {}
vecmeta.__serialize = function(v)
	return "Vec", { v.x, v.y }
end
Vec.__unserialize = function(d)
	return setmetatable({ x = d[1], y = d[2] }, vecmeta)
end
local v = setmetatable({ x = 3, y = 4 }, vecmeta)
local r = Unserialize(Serialize(v))
assert(getmetatable(r) == vecmeta and r.x == 3 and r.y == 4)
check(bytes(Serialize(v)), "5,63,86,101,99,30,10,131,10,132,31,32", "tag 5")
-- A failing __serialize writes the table plainly (its error is reported by the shared handler).
local bad = setmetatable({ 7 }, { __serialize = function() raise("no") end })
check(bytes(Serialize(bad)), "30,10,135,31,32", "failing __serialize")
assert(#TakeLuaErrors() == 1)
-- A failing or missing __unserialize fails the read.
Vec.__unserialize = function() raise("bad data") end
check(count(Unserialize("\16" .. Serialize(v))), 1, "failing __unserialize")
assert(#TakeLuaErrors() == 1)
Vec.__unserialize = nil
check(count(Unserialize("\16" .. Serialize(v))), 1, "missing __unserialize")
-- A name that is not a string naming a global table fails quietly.
check(count(Unserialize("\16\5\15\16")), 1, "number as class name")
check(count(Unserialize("\16\5\68nope\16")), 1, "unknown class")
check(count(Unserialize("\16\5\69print\16")), 1, "global that is not a table")
setmetatable(_G, { __index = function(_, k) raise("undefined global " .. tostring(k)) end })
check(count(Unserialize("\16\5\68nope\16")), 1, "strict globals")
setmetatable(_G, nil)
-- __unserialize returning nil for a key fails the read instead of raising.
Vec.__unserialize = function() return nil end
check(count(Unserialize("\16\30\31" .. Serialize(v) .. "\16\32")), 1, "nil key from __unserialize")
Vec.__unserialize = function(d) return setmetatable({ x = d[1], y = d[2] }, vecmeta) end

-- A Serialize inside __serialize has a buffer of its own: the outer result is intact.
local inner = setmetatable({}, { __serialize = function()
	local nested = Serialize("a long nested payload", { 1, 2, 3 })
	return "Vec", { #nested, 2 }
end })
local nNested = #Serialize("a long nested payload", { 1, 2, 3 })
local outer = Serialize(1, inner, "tail")
check(bytes(outer), bytes("\16\5\63Vec\30\10" .. string.char(128 + nNested) .. "\10\130\31\32\64tail"), "re-entrant")

-- Compressed blocks.
check(Compress(""), "", "Compress of nothing")
check(Decompress(""), "", "Decompress of nothing")
check(count(DecompressAndUnserialize("")), 0, "DecompressAndUnserialize of nothing")
check(count(Decompress("abc")), 0, "three bytes")
check(count(Decompress("\0\0\0\192")), 0, "bits 31 and 30")
check(count(Decompress({})), 0, "not a block")
check(SerializeAndCompress(), "", "SerializeAndCompress of nothing")
local text = string.rep("compressible text ", 200)
for _, algo in ipairs({ 0, 1 }) do
	SetVar("config.", "SerializeCompressAlgo", algo)
	local block = Compress(text)
	local lz4 = string.byte(block, 4) >= 128
	assert(lz4 == (algo == 0), "codec bit for " .. algo)
	for _, reader in ipairs({ 0, 1 }) do
		SetVar("config.", "SerializeCompressAlgo", reader)
		check(Decompress(block), text, "algo " .. algo .. " read with " .. reader)
	end
	SetVar("config.", "SerializeCompressAlgo", algo)
	local pblock = CompressPstr(pstr(text))
	assert(IsPStr(pblock) and pblock:str() == block)
	local unpacked = DecompressPstr(pblock)
	assert(IsPStr(unpacked) and unpacked:str() == text)
	local a, b, c = DecompressAndUnserialize(SerializeAndCompress(1, "a", { 2 }))
	assert(a == 1 and b == "a" and c[1] == 2)
	check(select(2, SerializeAndCompress(print)), "Invalid serialize type!", "SerializeAndCompress failure")
	-- A block claiming more than 2000 times its length is not unpacked.
	local forged = string.char(0xE0, 0x93, 0x04, 0x80) .. string.rep("\0", 96) -- 300000, LZ4
	check(count(Decompress(forged)), 0, "ratio limit")
end
-- Ten megabytes of zeros pack to far less than 1/2000 with zstd: such a block is written with
-- LZ4, so it comes back.
SetVar("config.", "SerializeCompressAlgo", 1)
local zeros = string.rep("\0", 10 * 1024 * 1024)
local zblock = Compress(zeros)
assert(string.byte(zblock, 4) >= 128, "written as LZ4")
assert(Decompress(zblock) == zeros, "ten megabytes of zeros come back")
SetVar("config.", "SerializeCompressAlgo", 0)

-- The value hash.
check(CalculateHash(), 0, "no arguments")
check(CalculateHash(nil), 101, "nil")
check(CalculateHash(true), 10, "true")
check(CalculateHash(false), 1, "false")
check(CalculateHash(nil, nil), 175, "two nils")
assert(CalculateHash("a") ~= CalculateHash("b"))
check(CalculateHash(""), 0, "empty string only rotates")
check(CalculateHash({}), CalculateHash({ 1, 2 }), "plain tables")
assert(CalculateHash({ handle = 1 }) ~= CalculateHash({ handle = 2 }))
check(CalculateHash(point(1, 2, 3)), CalculateHash(point(2, 1, 7)), "points")
check(CalculateHash(2 ^ 32), CalculateHash(0), "2^32")
check(CalculateHash("\128"), 0xFFFFFF80, "signed bytes")
check(CalculateHash(-1), 0xFFFFFFFF, "non-negative result")
check(CalculateHash(print, 1), 1, "function only rotates")
