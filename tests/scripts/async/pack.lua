-- Pack ops: building, mounting, unpacking.
Workers(2)
local function Read(path) local f = io.open(path, "rb") if not f then return nil end local s = f:read("*a") f:close() return s end

Same(B(async.AsyncPack, "Data/p1.opk", {"Data/a.txt", "Data\\x\\c.txt"}))
Same(B(async.AsyncMountPack, "Data/p1.opk", "P1"))
Same(B(async.AsyncFileToString, "P1/Data/x/c.txt"), nil, "ccc")
Same(B(async.AsyncUnmount, "P1"))
local s, a = Both(async.AsyncUnmount, "P1")
assert(s.n == 1 and type(s[1]) == "string" and a[1] == s[1])
Same(B(async.AsyncMountPack, "Data/p1.opk"), "bad params")
Same(B(async.AsyncUnmount, "P1", "P2"), "bad params")
Same(B(async.AsyncPack, "Data/p1.opk"), "bad params")
Same(B(async.AsyncPack, "Data/p1.opk", {1}), "bad params")
Same(B(async.AsyncUnpack), "bad params")
assert(#TakeLuaErrors() == 10)
local s, a = Both(async.AsyncPack, "Data/p2.opk", {"Data/none.txt"})
assert(s.n == 1 and type(s[1]) == "string" and a.n == 1 and a[1] == s[1])

-- flat: files under their last component in the pack root, no folders
Same(B(async.AsyncPack, "Data/flat.opk", {"Data/a.txt", "Data/x/c.txt"}, true))
local s, a = Both(async.AsyncUnpack, "Data/flat.opk", "Out\\flat")
for _, r in ipairs({s, a}) do
  assert(r[1] == nil and #r[2] == 2)
  table.sort(r[2])
  assert(r[2][1] == "Out/flat/a.txt" and r[2][2] == "Out/flat/c.txt")
end
assert(Read("Out/flat/c.txt") == "ccc")
local _, t = async.AsyncListFiles(nil, "Out/flat", "*", "folders")
assert(#t == 0)

-- with folders, into a destination and without one
local s, a = Both(async.AsyncUnpack, "Data/p1.opk", "Out/deep/")
for _, r in ipairs({s, a}) do
  table.sort(r[2])
  assert(#r[2] == 2 and r[2][1] == "Out/deep/Data/a.txt" and r[2][2] == "Out/deep/Data/x/c.txt")
end
assert(Read("Out/deep/Data/x/c.txt") == "ccc")
async.AsyncPack(nil, "Data/p3.opk", {"Data/b.txt"}, true)
local _, w = async.AsyncUnpack(nil, "Data/p3.opk")
assert(#w == 1 and w[1] == "b.txt" and Read("b.txt") == "bb")
Same(B(async.AsyncUnpack, "Data/a.txt", "Out/bad"), "Invalid Format")
Workers(0)
