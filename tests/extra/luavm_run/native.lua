-- Native modules built for stock Lua 5.3, found through package.cpath.
local lpeg = require "lpeg"
local lfs = require "lfs"
print(lpeg.match(lpeg.C(lpeg.P "a" ^ 1), "aaab"), lfs.attributes(".", "mode"))
