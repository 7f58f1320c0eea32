-- Generic for loops over native iterators: the ipairs step and next, on every pass.
local t, h = {}, {}
for i = 1, 1000 do t[i] = i; h["k" .. i] = i end
local n = tonumber(arg and arg[1]) or 5000
local s = 0
for _ = 1, n do
  for _, v in ipairs(t) do s = s + v end
  for _, v in pairs(h) do s = s + v end
end
print(s)
