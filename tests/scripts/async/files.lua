-- File ops, each in both modes.
Workers(2)
local function Read(path) local f = io.open(path, "rb") local s = f:read("*a") f:close() return s end
-- The file system's own text for a failure: the same in both modes.
local function SameError(both)
  assert(both[1].n == 1 and type(both[1][1]) == "string" and both[2].n == 1 and both[2][1] == both[1][1])
end
local function ReadRaw(path) return select(2, async.AsyncFileToString(nil, path, nil, nil, nil, true)) end

-- AsyncStringToFile: no offset replaces, -1 appends, 0 overwrites the start, past the end grows
for _, case in ipairs({{false, "HI", "HI"}, {-1, "++", "hello++"}, {0, "HE", "HEllo"}, {7, "!", "hello\0\0!"}}) do
  for _, sync in ipairs({true, false}) do
    async.AsyncStringToFile(nil, "Data/s.txt", "hello")
    local mode = (not sync) or nil
    local r = table.pack(async.AsyncStringToFile(mode, "Data/s.txt", case[2], case[1] or nil))
    if not sync then r = table.pack(Await(r[2])) end
    assert(r.n == 0)
    assert(Read("Data/s.txt") == case[3], Read("Data/s.txt"))
  end
end
Same(B(async.AsyncStringToFile, "Data/s.txt"), "missing param")
Same(B(async.AsyncStringToFile, {}, "x"), "filename expected")
Same(B(async.AsyncStringToFile, "Data/s.txt", true), "string, pstr or string table expected")
local errs = TakeLuaErrors() assert(#errs == 6, table.concat(errs, "\n"))
-- data as a table of strings and pstrs (other elements are skipped)
Same(B(async.AsyncStringToFile, "Data/t.txt", {"a", 1, pstr("bc"), {}, "d"}))
assert(Read("Data/t.txt") == "abcd")
-- compression only without an offset: with "zstd" and an offset the bytes are plain
Same(B(async.AsyncStringToFile, "Data/z.txt", string.rep("z", 1000), nil, 0, "zstd", 3))
assert(ReadRaw("Data/z.txt"):sub(1, 4) == "ZSTD")
Same(B(async.AsyncFileToString, "Data/z.txt"), nil, string.rep("z", 1000))
Same(B(async.AsyncStringToFile, "Data/p.txt", "plain", 0, 0, "zstd"))
assert(Read("Data/p.txt") == "plain")
-- modification time
Same(B(async.AsyncStringToFile, "Data/m.txt", "m", nil, 1000000000))
Same(B(async.AsyncGetFileAttribute, "Data/m.txt", "timestamp"), nil, 1000000000)
Same(B(async.AsyncGetFileAttribute, "Data/m.txt", "size"), nil, 1)
Same(B(async.AsyncGetFileAttribute, "Data/none.txt", "size"), "File Not Found")
Same(B(async.AsyncSetFileAttribute, "Data/m.txt", "timestamp", 1200000000), nil)
Same(B(async.AsyncGetFileAttribute, "Data/m.txt", "timestamp"), nil, 1200000000)
Same(B(async.AsyncSetFileAttribute, "Data/m.txt", "size", 3), "Set size not supported, yet")

-- AsyncFileToString: formats, sizes, offsets
Same(B(async.AsyncStringToFile, "Data/l.txt", "a\r\nb\n\nc"))
local s, a = Both(async.AsyncFileToString, "Data/l.txt", nil, nil, "lines")
for _, r in ipairs({s, a}) do
  assert(r[1] == nil and #r[2] == 4 and r[2][1] == "a" and r[2][2] == "b" and r[2][3] == "" and r[2][4] == "c")
end
for _, case in ipairs({
  {"a\n", {"a"}}, {"a\n\rb", {"a", "b"}}, {"\n", {""}}, {"x", {"x"}}, {"a\r\rb", {"a", "", "b"}},
}) do
  async.AsyncStringToFile(nil, "Data/l.txt", case[1])
  local _, t = async.AsyncFileToString(nil, "Data/l.txt", nil, nil, "lines")
  assert(#t == #case[2], case[1])
  for i, v in ipairs(case[2]) do assert(t[i] == v) end
end
Same(B(async.AsyncFileToString, "Data/b.txt", 1, 1), nil, "b")
Same(B(async.AsyncFileToString, "Data/b.txt", 0, 0), nil, "")
Same(B(async.AsyncFileToString, "Data/b.txt", nil, 2), nil, "")
Same(B(async.AsyncFileToString, "Data/b.txt", nil, 9, "hash"), nil, 0, 0)
local _, t = async.AsyncFileToString(nil, "Data/b.txt", nil, 5, "lines")
assert(next(t) == nil)
local _, h, n = async.AsyncFileToString(nil, "Data/b.txt", nil, nil, "hash")
assert(type(h) == "number" and h >= -2147483648 and h <= 2147483647 and n == 2)
local _, h0, n0 = async.AsyncFileToString(nil, "Data/b.txt", 0, nil, "hash")
assert(n0 == 0 and h0 ~= 0 and h0 ~= h)
local _, p = async.AsyncFileToString(nil, "Data/b.txt", nil, nil, "pstr")
assert(IsPStr(p) and tostring(p) == "bb")
local _, c = async.AsyncFileToString(nil, "Data/b.txt", nil, nil, "compress")
assert(#c > 4 and c:byte(4) >= 0x80)
Same(B(async.AsyncDecompress, c), nil, "bb")
SameError(B(async.AsyncFileToString, "Data/none.txt"))
Same(B(async.AsyncFileToString), "missing param")
Same(B(async.AsyncFileToString, {}), "filename expected")
Same(B(async.AsyncFileToString, "Data/b.txt", -1), "negative data size")
local errs = TakeLuaErrors() assert(#errs == 6, table.concat(errs, "\n"))
assert(not pcall(async.AsyncFileToString, nil, "Data/b.txt", nil, nil, "bogus"))

-- files opened asynchronously and used through the other ops
for k, path in ipairs({"Data/new/f1.txt", "Data/new2/f2.txt"}) do
  local r = table.pack(async.AsyncFileOpen(k == 2 or nil, path, "w+", true))
  if k == 2 then r = table.pack(Await(r[2])) end
  local f = r[2]
  assert(r[1] == nil and io.type(f) == "file")
  Same(B(async.AsyncFileWrite, f, "0123456789"))
  assert(f:seek("cur") == 20)
  Same(B(async.AsyncFileWrite, f, "AB", 0))
  Same(B(async.AsyncFileWrite, f, "!", -1, true))
  f:seek("set", 2)
  -- reads at the file's position move it, in either mode
  assert(select(2, async.AsyncFileRead(nil, f, 3)) == "234")
  assert(select(2, Await(select(2, async.AsyncFileRead(true, f, 3)))) == "567")
  assert(f:seek("cur") == 8)
  Same(B(async.AsyncFileRead, f, nil, 20), nil, "!!")
  Same(B(async.AsyncFileRead, f, nil, 99), nil, "")
  Same(B(async.AsyncFileRead, f, nil, 99, "hash"), nil, 0, 0)
  Same(B(async.AsyncFileFlush, f))
  -- closing: the file object is closed at once, in either mode
  local c = table.pack(async.AsyncFileClose(k == 2 or nil, f))
  assert(io.type(f) == "closed file")
  if k == 2 then c = table.pack(Await(c[2])) end
  assert(c.n == 0)
  assert(Read(path) == "AB234567890123456789!!")
end
local _, f = async.AsyncFileOpen(nil, "Data/b.txt", "a")
assert(f:seek("cur") == 2)
f:close()
SameError(B(async.AsyncFileOpen, "Data/none/x.txt"))
Same(B(async.AsyncFileOpen), "missing param")
Same(B(async.AsyncFileRead), "file expected")
Same(B(async.AsyncFileWrite, io.open("Data/b.txt")), "missing param")
Same(B(async.AsyncFileWrite, io.open("Data/b.txt"), 5), "string, pstr or string table expected")
assert(#TakeLuaErrors() == 8)
assert(select(2, pcall(async.AsyncFileRead, nil, 5)):find("bad file"))
local closed = io.open("Data/b.txt")
closed:close()
assert(select(2, pcall(async.AsyncFileFlush, nil, closed)):find("attempt to use a closed file"))

-- closing a file whose block is referenced elsewhere reports it and closes the file anyway
local g1, g2 = io.open("Data/a.txt", "r+"), nil
_, g2 = async.AsyncFileRead(true, g1)           -- holds the block until it is reported
local r = table.pack(async.AsyncFileClose(nil, g1))
assert(r[1] == "multiple references" and io.type(g1) == "closed file")
Await(g2)

-- copying, listing, folders, deleting, renaming
Same(B(async.AsyncCopyFile, "Data/b.txt", "Data/c1.txt"))
Same(B(async.AsyncCopyFile, "Data/b.txt", "Data/c2.txt", "lz4"))
assert(ReadRaw("Data/c2.txt"):sub(1, 4) == "LZ4 ")
Same(B(async.AsyncFileToString, "Data/c2.txt"), nil, "bb")
Same(B(async.AsyncCopyFile, "Data/c2.txt", "Data/c3.txt", "raw"))
assert(ReadRaw("Data/c3.txt"):sub(1, 4) == "LZ4 ")
Same(B(async.AsyncCopyFile, "Data/b.txt"), "bad params")
Same(B(async.AsyncCopyFile, "Data/b.txt", "x", 3), "bad params")
Same(B(async.AsyncCreatePath, "Data/d1/d2"))
Same(B(async.AsyncCreatePath, "Data/d1", "Data/d2"), "bad params")
Same(B(async.AsyncFileRename, "Data/c1.txt"), "bad params")
assert(#TakeLuaErrors() == 8)
SameError(B(async.AsyncFileDelete, "Data/nothing"))
async.AsyncStringToFile(nil, "Data/d1/r.txt", "r")
Same(B(function(m, ...)
  async.AsyncFileDelete(nil, "Data/d1/r2.txt")
  async.AsyncStringToFile(nil, "Data/d1/r.txt", "r")
  return async.AsyncFileRename(m, ...)
end, "Data/d1/r.txt", "Data/d1/r2.txt"))
assert(Read("Data/d1/r2.txt") == "r")
Same(B(function(m, ...) async.AsyncStringToFile(nil, "Data/d1/r2.txt", "r") return async.AsyncFileDelete(m, ...) end,
  "Data/d1/r2.txt"))

local s, a = Both(async.AsyncListFiles, "Data/x")
for _, r in ipairs({s, a}) do assert(r[1] == nil and #r[2] == 1 and r[2][1] == "Data/x/c.txt" and r[2].size == nil) end
local _, t = async.AsyncListFiles(nil, "Data", "*", "folders sorted relative")
local names = table.concat(t, ",")
assert(names == "d1,new,new2,x", names)
local _, t = async.AsyncListFiles(nil, "Data/", "*.txt", "recursive sorted relative size attributes modified")
assert(t[1] == "a.txt" and t[2] == "b.txt" and #t.size == #t and #t.attributes == #t and #t.modified == #t)
assert(t.size[2] == 2 and t.attributes[1] & 1 == 0)
for i = 2, #t do assert(t[i - 1] < t[i]) end
local _, t = async.AsyncListFiles(nil, "Data/missing")
assert(#t == 0)

-- Refused parameters, one row each: the op, its parameters (n: their count where nils end them),
-- its result and the first line of its report, byte for byte, the same in both modes.
local function FirstLines()
  local e, lines = TakeLuaErrors(), {}
  for i = 1, #e do lines[i] = e[i]:match("^[^\n]*") end
  return table.concat(lines, " | ")
end
do
  local w = io.open("Data/pin.txt", "w") w:write("pin") w:close()
  local F = io.open("Data/pin.txt", "r+")
  local rows = {
    {"AsyncFileOpen", {}, "missing param", "AsyncFileOpen::ReadParams: nargs >= 1"},
    {"AsyncFileOpen", {{}}, "filename expected", "AsyncFileOpen::ReadParams: name"},
    {"AsyncFileOpen", {true, "r"}, "filename expected", "AsyncFileOpen::ReadParams: name"},
    {"AsyncStringToFile", {"Data/s.txt"}, "missing param", "AsyncStringToFile::ReadParams: nargs >= 2"},
    {"AsyncStringToFile", {false, "x"}, "filename expected", "AsyncStringToFile::ReadParams: name"},
    {"AsyncStringToFile", {"Data/s.txt", true}, "string, pstr or string table expected",
      "AsyncStringToFile::ReadParams: !m_error"},
    {"AsyncFileToString", {}, "missing param", "AsyncFileToString::ReadParams: nargs >= 1"},
    {"AsyncFileToString", {{}}, "filename expected", "AsyncFileToString::ReadParams: name"},
    {"AsyncFileToString", {"Data/pin.txt", -1}, "negative data size", "AsyncFileToString::ReadParams: nSize >= 0"},
    {"AsyncFileToString", {"Data/pin.txt", "-3"}, "negative data size", "AsyncFileToString::ReadParams: nSize >= 0"},
    {"AsyncSetFileAttribute", {"Data/pin.txt"}, "missing param", "AsyncSetFileAttribute::ReadParams: nargs >= 2"},
    {"AsyncSetFileAttribute", {{}, "timestamp"}, "filename expected", "AsyncSetFileAttribute::ReadParams: name"},
    {"AsyncGetFileAttribute", {"Data/pin.txt"}, "missing param", "AsyncGetFileAttribute::ReadParams: nargs >= 2"},
    {"AsyncGetFileAttribute", {nil, "size", n = 2}, "filename expected", "AsyncGetFileAttribute::ReadParams: name"},
    {"AsyncFileRead", {}, "file expected", "AsyncFileRead::ReadParams: m_file"},
    {"AsyncFileRead", {F, -1}, "negative data size", "AsyncFileRead::ReadParams: nSize >= 0"},
    {"AsyncFileWrite", {F}, "missing param", "AsyncFileWrite::ReadParams: nargs >= 2"},
    {"AsyncFileWrite", {F, 5}, "string, pstr or string table expected", "AsyncFileWrite::ReadParams: !m_error"},
  }
  for i, row in ipairs(rows) do
    local both = B(async[row[1]], table.unpack(row[2], 1, row[2].n or #row[2]))
    local report = "[LUA ERROR] Kesh::" .. row[4]
    for _, r in ipairs(both) do
      assert(r.n == 1 and r[1] == row[3], "row " .. i .. ": " .. tostring(r[1]))
    end
    local got = FirstLines()
    assert(got == report .. " | " .. report, "row " .. i .. ": " .. got)
  end
  -- A good read of the same file.
  Same(B(async.AsyncFileToString, "Data/pin.txt", 2), nil, "pi")
  F:close()
end
Workers(0)
