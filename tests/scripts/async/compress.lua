-- Compression ops and the compressed-string form.
Workers(2)
local function Header(s) return s:byte(1) | s:byte(2) << 8 | s:byte(3) << 16 | s:byte(4) << 24 end

local inputs = {"x", string.rep("abc", 1000), pstr("pstr bytes")}
for _, input in ipairs(inputs) do
  local plain = IsPStr(input) and input:str() or input
  for _, algo in ipairs({"lz4", "zstd", false}) do
    local s, a = Both(async.AsyncCompress, input, false, algo or nil)
    assert(s[1] == nil and a[1] == nil and s[2] == a[2])
    local h = Header(s[2])
    if algo == "zstd" then
      assert(h & 0x80000000 == 0 and h & 0x7FFFFFFF == #plain)
    else
      assert(h & 0x80000000 ~= 0 and h & 0x40000000 == 0 and h & 0x3FFFFFFF == #plain)
    end
    Same(B(async.AsyncDecompress, s[2]), nil, plain)
    Same(B(async.AsyncDecompress, pstr(s[2])), nil, plain)
  end
end
-- as a pstr
local _, p = async.AsyncCompress(nil, "pp", true)
assert(IsPStr(p))
Same(B(async.AsyncDecompress, p), nil, "pp")
-- the empty string: a header and the coder's output for no bytes
local _, e4 = async.AsyncCompress(nil, "")
assert(#e4 > 4 and Header(e4) == 0x80000000)
Same(B(async.AsyncDecompress, e4), "Unable to decompress")
local _, ez = async.AsyncCompress(nil, "", false, "zstd")
assert(Header(ez) == 0)
Same(B(async.AsyncDecompress, ez), nil, "")

-- failures
Same(B(async.AsyncCompress, 12), "Could not read string param")
Same(B(async.AsyncCompress, "x", false, "brotli"), "Unknown compression algorithm")
Same(B(async.AsyncDecompress), "missing param")
Same(B(async.AsyncDecompress, "a", "b"), "missing param")
Same(B(async.AsyncDecompress, {}), "Could not read string param")
Same(B(async.AsyncDecompress, ""), "String length is 0")
assert(#TakeLuaErrors() == 12)
Same(B(async.AsyncDecompress, "abc"), "There is no data to decompress")
Same(B(async.AsyncDecompress, "\0\0\0\xC0xyz"), "Unknown compression format")
Same(B(async.AsyncDecompress, "\0\0\0\xFF"), "Unknown compression format")
Same(B(async.AsyncDecompress, "\5\0\0\x80garbage"), "Unable to decompress")
Same(B(async.AsyncDecompress, "\5\0\0\0garbage"), "Unable to decompress")
-- a forged length far beyond what the bytes can hold does not decompress
Same(B(async.AsyncDecompress, "\xFF\xFF\xFF\x3Fgarbage"), "Unable to decompress")
-- a stream that yields more than its header claims fails
local _, big = async.AsyncCompress(nil, string.rep("q", 100))
Same(B(async.AsyncDecompress, "\10\0\0\x80" .. big:sub(5)), "Unable to decompress")
Workers(0)
