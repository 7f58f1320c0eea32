-- Cases of the string library whose results must equal stock Lua 5.3's. Run with the stock
-- interpreter to regenerate the expectation table of lvStrLibTest.cpp:
--   lua5.3 tests/lua/lvStrLibPeerCases.lua > /tmp/rows.inc
-- Each case is one line of script (so that error positions read "test:1:"); `hex` (shared
-- prelude) shows binary results. Only behaviour where the engine's dialect agrees with stock
-- Lua belongs here: no floats where integers are needed, no "%q" of numbers, no "c" overflow.

local prelude = [[local function hex(s) local r = "" for i = 1, #s do r = r .. string.format("%02x", s:byte(i)) end return r end ]]

local cases = {
  -- format: integers
  [[return string.format("%5.1f|%-3d|%x", 3.14159, 7, 255)]],
  [[return string.format("%d %i %o %u %x %X", -42, 42, 8, 3000000000, 255, 255)]],
  [[return string.format("%+d|% d|%05d|%-5d|%#x|%#o|%5.3d", 5, 5, 42, 42, 255, 8, 42)]],
  [[return string.format("%d|%d|%x|%X", 9223372036854775807, -9223372036854775807 - 1, -1, 3735928559)]],
  [[return string.format("%-+#0 5d|", 1)]],
  [[return string.format("%99d", 1), string.format("%-99x|", 255)]],
  [[return string.format("%d|%x", "10", "0x10")]],
  -- format: characters
  [[return string.format("%c%c%c", 72, 105, 33)]],
  [[return string.format("%5c|%-5c|", 65, 66)]],
  [[return hex(string.format("[%c]", 0))]],
  -- format: floats
  [[return string.format("%e|%E|%.3e|%12.4e", 12345.678, 0.000123, 1, -2.5)]],
  [[return string.format("%g|%G|%.3g|%#g|%g", 1e20, 1e-10, 3.14159, 1, 100000)]],
  [[return string.format("%.0f|%.10f|%10.3f|%-10.2f|%+.1f|% f", 2.5, 1.0 / 3, -3.14159, 2.0, 7, 1)]],
  [[return string.format("%99.99f", 1e308)]],
  [[return string.format("%.99f", -1e308)]],
  [[return string.format("%.99e|%.99g", 1.0 / 3, 2.0 / 3)]],
  [[return string.format("%f|%g", 1e300 * 1e10, -1e300 * 1e10)]],
  [[return string.format("%5.2f", "3.14159")]],
  -- format: hexadecimal floats
  [[return string.format("%a|%A", 1, 3)]],
  [[return string.format("%a|%a|%a|%a|%a", 0.1, -2.5, 1e300, 0.0, -0.0)]],
  [[return string.format("%A|%a", 1.0 / 3, 1e300 * 1e10)]],
  [[return string.format("%a", 2.0^-1022)]],
  -- format: strings
  [[return string.format("%s|%10s|%-10s|%.2s|%5.1s|", "abc", "abc", "abc", "abc", "abc")]],
  [[return string.format("%s %s %s %s", nil, true, 12, 1.5)]],
  [[return string.format("%s|%s|%s|%s", 1e15, 0.1, -0.0, 1e100)]],
  [[return string.format("%10s|", string.rep("x", 150))]],
  [[return string.format("%.3s|", string.rep("y", 150))]],
  [[return string.format("%99s|", string.rep("z", 99))]],
  [[return hex(string.format("%s%s", "a\0b", "c"))]],
  [[return string.format("%s", setmetatable({}, {__tostring = function() return "T!" end}))]],
  [[return string.format("%5s|", setmetatable({}, {__tostring = function() return "T!" end}))]],
  [[return ("%d-%s"):format(1, "x")]],
  [[return string.format("100%% %s", "sure"), string.format(""), string.format("plain")]],
  -- format: %q of strings
  [[return string.format("%q", "a\nb\0001\r\"\\z\127\128\255\0")]],
  [[return string.format("%q", "\0009\0x\1\0011\31")]],
  [[return string.format("%q", "")]],
  -- format: errors
  [[return string.format("%d")]],
  [[return string.format("%d %d", 1)]],
  [[return string.format("%123d", 1)]],
  [[return string.format("%1.123f", 1)]],
  [[return string.format("%------d", 1)]],
  [[return string.format("%-----d|", 1)]],
  [[return string.format("%y", 1)]],
  [[return string.format("%d", "x")]],
  [[return string.format("%d", 1e100)]],
  [[return string.format("%f", {})]],
  [[return string.format("%10s", "a\0b")]],
  [[return string.format({})]],
  -- len, sub, byte, char, rep, reverse, upper, lower
  [[return string.len(""), string.len("abc"), ("a\0b"):len(), string.len(123)]],
  [[return string.sub("hello", 2), string.sub("hello", -3), string.sub("hello", 0), string.sub("hello", 2, 100)]],
  [[return string.sub("hello", 3, 2), string.sub("hello", -100, 2), string.sub("hello", 6), string.sub("hello", -1, -1)]],
  [[return string.sub("hello", 9223372036854775807), string.sub("hello", -9223372036854775807 - 1, -9223372036854775807 - 1), string.sub("hello", 2, -9223372036854775807 - 1)]],
  [[return string.sub("", 1), string.sub("", 0, 0), string.sub(12345, 2, 3)]],
  [[return string.sub("hello")]],
  [[return string.byte("ABC"), string.byte("ABC", 2), string.byte("ABC", -1)]],
  [[return string.byte("ABC", 1, -1)]],
  [[return select("#", string.byte("ABC", 3, 2)), select("#", string.byte("")), select("#", string.byte("ABC", 10))]],
  [[return string.byte("\255\0\128", 1, 3)]],
  [[return string.byte("ABC", -100, 100)]],
  [[return string.char(72, 105), string.char(), hex(string.char(0, 255))]],
  [[return string.char(256)]],
  [[return string.char(65, -1)]],
  [[return string.char("x")]],
  [[return string.rep("ab", 3, ","), string.rep("x", 0), string.rep("x", -5), string.rep("ab", 1, ",")]],
  [[return string.rep("abc", 3), string.rep("", 5, "-"), string.rep("", 3), #string.rep("x", 40000)]],
  [[return #string.rep("ab", 20000, "cde")]],
  [[return string.rep("x", 1 << 40)]],
  [[return string.reverse("hello"), string.reverse(""), hex(string.reverse("\0\1\2"))]],
  [[return string.upper("Hello, World! \200"), string.lower("MiXeD 123"), string.upper("")]],
  [[return string.upper(nil)]],
  [[return ("abc"):upper(), ("x"):rep(3), #("hello")]],
  -- dump
  [[return string.dump(print)]],
  [[return string.dump(42)]],
  -- pack: integers and byte order
  [[return hex(string.pack("b B h H j J T", -1, 255, -2, 65535, -4, -1, 5))]],
  [[return hex(string.pack(">i2 <i2 =i2 >I3", 258, 258, 258, 65536 + 2))]],
  [[return hex(string.pack("i1 i2 i3 i5 i7", 127, -32768, 8388607, -1, 36028797018963967))]],
  [[return hex(string.pack("<i16 >i16 <I16 >i9", -2, 3, 4, -1))]],
  [[return hex(string.pack("i", 7)), hex(string.pack("I", 7)), string.packsize("i I j")]],
  [[return string.pack("i2", 40000)]],
  [[return string.pack("i2", -32769)]],
  [[return string.pack("I2", -1)]],
  [[return string.pack("I1", 256)]],
  [[return string.pack("B b", 1, 200)]],
  [[return string.pack("i17", 1)]],
  [[return string.pack("i0", 1)]],
  [[return string.pack("i99999999999", 1)]],
  [[return string.pack("j", "x")]],
  [[return string.pack("j", 1e100)]],
  -- pack: floats
  [[return hex(string.pack("<f >f <d >d <n", 1.5, 1.5, -2.25, -2.25, 3))]],
  [[return string.unpack("<f >d n", string.pack("<f >d n", 0.5, 1e300, -7))]],
  [[return string.pack("f", "x")]],
  -- pack: strings
  [[return hex(string.pack("c5", "ab")), hex(string.pack("c0", "")), hex(string.pack("c3", "abc"))]],
  [[return hex(string.pack("s1 s2 >s2 s", "hi", "abc", "abc", "xyz"))]],
  [[return hex(string.pack("z z", "ab", ""))]],
  [[return string.pack("z", "a\0b")]],
  [[return string.pack("s1", string.rep("x", 256))]],
  [[return #string.pack("s1", string.rep("x", 255))]],
  [[return hex(string.pack("s16", "a"))]],
  [[return string.pack("c", "a")]],
  -- pack: padding and alignment
  [[return hex(string.pack("!4 b i4", 1, 2)), hex(string.pack("b i4", 1, 2))]],
  [[return hex(string.pack("!b h !2 b i8 !8 b d", 1, 2, 3, 4, 5, 6))]],
  [[return hex(string.pack("b x x b", 1, 2)), hex(string.pack("!4 b Xi4 b", 1, 2)), hex(string.pack("!8 b Xh b", 1, 2))]],
  [[return hex(string.pack("!16 b i16", 1, 2)), hex(string.pack("!4 b i16", 1, 2))]],
  [[return hex(string.pack("! b Xj", 1)), hex(string.pack("!2 b Xi4", 1))]],
  [[return string.pack("!3 b i4", 1, 2)]],
  [[return string.pack("!4 b i3", 1, 2)]],
  [[return string.pack("X", 1)]],
  [[return string.pack("Xz", 1)]],
  [[return string.pack("Xc1", 1)]],
  [[return string.pack("Xc", 1)]],
  [[return string.pack("! X!", 1)]],
  [[return string.pack("!17", 1)]],
  [[return string.pack("y", 1)]],
  [[return hex(string.pack("  < > = b ", 1)), hex(string.pack(""))]],
  -- packsize
  [[return string.packsize("!8 b d"), string.packsize("b d"), string.packsize(""), string.packsize("c100 x Xi8")]],
  [[return string.packsize("!8 b Xd"), string.packsize("!2 b i16"), string.packsize("i16 j")]],
  [[return string.packsize("z")]],
  [[return string.packsize("s4")]],
  [[return string.packsize("c2147483647")]],
  [[return string.packsize("c2147483647 b")]],
  [[return string.packsize("c1073741824 c1073741823"), string.packsize("c1073741824 c1073741824")]],
  -- unpack
  [[return string.unpack("b B h H", string.pack("b B h H", -1, 255, -2, 65535))]],
  [[return string.unpack("<i3 >i3 <I3", "\255\255\255\255\255\255\255\255\255")]],
  [[return string.unpack("i16", string.rep("\255", 16)), string.unpack("<i16", "\1" .. string.rep("\0", 15))]],
  [[return string.unpack("i16", string.rep("\255", 8) .. string.rep("\0", 8))]],
  [[return string.unpack("I9", string.rep("\0", 8) .. "\1")]],
  [[return string.unpack(">i9", "\255" .. string.rep("\0", 8))]],
  [[return string.unpack("<j", string.rep("\255", 7) .. "\127"), string.unpack("<J", string.rep("\255", 8))]],
  [[return string.unpack("c2 c0 c1", "abc")]],
  [[return string.unpack("z z B", "ab\0\0\7")]],
  [[return string.unpack("s1 >s2", "\3abc\0\2de")]],
  [[return string.unpack("s1", "\5ab")]],
  [[return string.unpack("i4", "abc")]],
  [[return string.unpack("b", "abc", 2), string.unpack("b", "abc", -1), string.unpack("b", "abc", 3.0)]],
  [[return string.unpack("b", "abc", -10)]],
  [[return string.unpack("b", "abc", 0)]],
  [[return string.unpack("b", "abc", 5)]],
  [[return string.unpack("b", "abc", 4)]],
  [[return string.unpack("", "abc", 4), string.unpack("", "abc")]],
  [[return string.unpack("!4 b i4", string.pack("!4 b i4", 1, 2))]],
  [[return string.unpack("!4 b Xi4 b", "\1\0\0\0\2")]],
  [[return string.unpack("!4 b Xi4 b", "\1\0\0")]],
  [[return string.unpack("x b x", "\0\9\0")]],
  [[return string.unpack("d", "1234567")]],
  [[return string.unpack("c3", "ab")]],
  [[return string.unpack(" < b > h", "\1\0\2")]],
  [[return string.unpack("i2", 12345)]],
}

-- Byte-exact C++ literal: printable bytes as they are, everything else as a hex escape
-- closed by "" so that a following hex digit is not swallowed.
local function cxx(s)
  local out = {}
  for i = 1, #s do
    local c = s:sub(i, i)
    local b = c:byte()
    if c == '"' or c == '\\' then out[#out + 1] = '\\' .. c
    elseif b >= 32 and b < 127 then out[#out + 1] = c
    else out[#out + 1] = string.format('\\x%02x""', b) end
  end
  return '"' .. table.concat(out) .. '"'
end

for _, code in ipairs(cases) do
  local f = assert(load(prelude .. code, "=test"))
  local res = table.pack(pcall(f))
  local text
  if res[1] then
    local parts = {}
    for i = 2, res.n do parts[#parts + 1] = tostring(res[i]) end
    text = table.concat(parts, ",")
  else
    text = "ERR: " .. tostring(res[2])
  end
  io.write("    {R\"~(", code, ")~\", ", cxx(text), "},\n")
end
