// The standard io and os libraries (opened only by test hosts): read formats and counts across
// buffer boundaries, lines iterators, seek, write chaining, closed handles, default files,
// commands, and the date/time conversions in UTC.
#include "lvLibTest.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using Case = lvCase;

// Fixture for the tests below: gtest builds a new object for each test, so each starts with its
// own temporary directory, Lua state and default files. Scripts reach the directory through the
// global D, while expected texts spell it $D. Files and globals made by one row stay visible to
// the later rows of the same test, and several tables rely on that order.
class IoOsLib : public lvLibTest {
protected:
    // With TZ set to UTC, the local conversions ('*t', '%H', os.time) give the same numbers as the
    // '!' forms, so the expected dates hold on a machine in another time zone.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so the flag
        // remembers which it was; oldTz alone could not tell them apart.
        hadTz = tz != nullptr;
        // The text is copied before setenv runs, because setenv may invalidate the pointer that
        // getenv returned.
        if (hadTz) oldTz = tz;
        setenv("TZ", "UTC", 1);
        // The C library caches its zone data, and tzset makes it read the changed TZ again.
        tzset();
        dir = tmp.Path();
        // The base set-up has to come before Open and the pushes on L, which need the Lua state.
        lvLibTest::SetUp();
        Open("io", luaopen_io);
        Open("os", luaopen_os);
        // lua_pushstring makes its own copy, so the global does not depend on the lifetime of dir.
        lua_pushstring(L, dir.c_str());
        lua_setglobal(L, "D");
    }
    void TearDown() override {
        // the defaults go back to the process's streams before anything here is closed
        Run("io.input(io.stdin) io.output(io.stdout)");
        lvLibTest::TearDown();
        // Either the saved value is put back or the variable is removed again, so tests that run
        // later in this process see the environment they would have seen without this fixture.
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Write(const std::string& rel, const std::string& text) { tmp.Write(rel, text); }
    std::string Read(const std::string& rel) { return tmp.Read(rel); }
    std::string InDir(const std::string& text) { return tmp.InDir(text); }
    // Lets the expected column of a case table use $D for the temporary directory, whose path
    // differs from run to run. Direct EXPECT_EQ checks do not pass through this hook and call
    // InDir themselves.
    std::string Want(const std::string& want) override { return tmp.InDir(want); }

    lvTempDir tmp;
    std::string dir;
    bool hadTz = false;
    std::string oldTz;
};

// Each row: the file's content, the read arguments, the results.
TEST_F(IoOsLib, ReadFormatsAndCounts) {
    // The expected text is the list of results joined by commas, with nil spelled out. Empty
    // strings show as nothing between commas: "he,,llo,nil" is four results, from reading 2, 0, 10
    // and 0 bytes of "hello". A count of 0 tests for the end of the file, giving an empty string
    // while bytes remain and nil after the last one.
    struct ReadCase {
        std::string content;
        const char* args;
        const char* expected;
    } cases[] = {
        {"12 3.5 0x10 -7 +2\n", "'n', 'n', 'n', 'n', 'n'", "12,3.5,16,-7,2"},
        {"  0x1p4 1e2 .5 0", "'n', 'n', 'n', 'n', 'n'", "16.0,100.0,0.5,0,nil"},
        {"abc", "'n', 'a'", "nil"},                 // a failed format ends the read
        {"1e+ rest", "'n', 'a'", "nil"},
        {"5x", "'n', 'a'", "5,x"},                  // the numeral stops where it must
        {"line1\nline2\n\nlast", "'l', 'L', 'l', 'l', 'l'", "line1,line2\n,,last,nil"},
        {"a\r\nb", "'L', 'L', 'L'", "a\r\n,b,nil"},
        {"first\nsecond", "", "first"},             // no format reads a line
        {"hello", "2, 0, 10, 0", "he,,llo,nil"},
        {"hello", "0, 5, 0, 1", ",hello,nil"},
        {"", "'a', 'a', 'l'", ",,nil"},              // "a" never fails
        {"", "0", "nil"},
        {"abc", "'*a'", "abc"},                     // the old spelling
        {"abc", "'*l', 1", "abc,nil"},
        {"abc", "3.9", "abc"},                      // counts are rounded down
        {"abcdef", "1.5, 1e10", "a,bcdef"},
    };
    // The number of results matters as well as their values. In "0, 5, 0, 1" on "hello" the second
    // 0 meets the end and gives nil, and the final 1 is not tried, so three results come back and
    // not four.
    for (const ReadCase& c : cases) {
        Write("r.txt", c.content);
        // The read results pass through a vararg function that closes the file and then returns
        // them unchanged. Storing them in a table or in named locals could lose trailing nils or
        // pad the list, which would hide where a failed read stopped.
        std::string code = std::string("local f = io.open(D .. '/r.txt', 'rb') "
                                       "return (function(...) f:close() return ... end)(f:read(") +
                           c.args + "))";
        EXPECT_EQ(Run(code.c_str()), c.expected) << c.args << " on " << c.content;
    }
}

TEST_F(IoOsLib, LongLinesCrossBufferBoundaries) {
    // lengths around the 8 KiB read chunk and past the 32 KiB buffer
    const size_t lengths[] = {0, 1, 8191, 8192, 8193, 16384, 40000, 100000};
    std::string content;
    for (size_t n : lengths) content += std::string(n, 'x') + "\n";
    // The last line has no newline and must still be returned, which gives the final 4 in the
    // expected list.
    content += "tail";
    Write("long.txt", content);
    std::string expected;
    // The expected text is built from the same table as the file, so a length added to the table
    // needs no other change here. The seek offset further down is written out by hand, though, and
    // depends on the first five lengths.
    for (size_t n : lengths) expected += std::to_string(n) + ",";
    expected += "4";
    EXPECT_EQ(Run("local r, sep = '', '' for l in io.lines(D .. '/long.txt') do r = r .. sep .. #l sep = ',' end "
                  "return r"),
              expected);
    EXPECT_EQ(Run("local f = io.open(D .. '/long.txt') local a = f:read('a') f:close() return #a"),
              std::to_string(content.size()));
    // The file holds 180973 bytes, so a request for 1000000 gets what is there, and the read of
    // one more byte then reports the end with nil.
    EXPECT_EQ(Run("local f = io.open(D .. '/long.txt') local a, b = f:read(1000000, 1) f:close() return #a, b"),
              std::to_string(content.size()) + ",nil");
    // The offset 24582 is the sum of the first five lines with their newlines: 1 + 2 + 8192 + 8193
    // + 8194. Reading therefore starts at the line of 16384 characters, and 'L' keeps its newline,
    // which makes 16385.
    EXPECT_EQ(Run("local f = io.open(D .. '/long.txt') f:seek('set', 8193 + 8193 + 8194 + 2) "
                  "local l = f:read('L') f:close() return #l"),
              "16385");
}

TEST_F(IoOsLib, LinesIterators) {
    Write("l.txt", "1 2\n3 4\n");
    // With the formats 'n', 'n' a step of the loop reads two numbers, so the sum is 1 * 2 + 3 * 4
    // = 14. With a count of 3 the eight bytes split into pieces of 3, 3 and 2, newlines included.
    // The last row leaves l.txt as the default input, open, until TearDown sets the default back.
    Case cases[] = {
        {"local r = '' for l in io.lines(D .. '/l.txt') do r = r .. '[' .. l .. ']' end return r", "[1 2][3 4]"},
        {"local r = '' for l in io.lines(D .. '/l.txt', 'L') do r = r .. l end return r", "1 2\n3 4\n"},
        {"local s = 0 for a, b in io.lines(D .. '/l.txt', 'n', 'n') do s = s + a * b end return s", "14"},
        {"local r = '' for c in io.lines(D .. '/l.txt', 3) do r = r .. '<' .. c .. '>' end return r",
         "<1 2><\n3 ><4\n>"},
        // io.lines closes its file at the end; the iterator then reports it
        {"local it = io.lines(D .. '/l.txt') it() it() local last = it() return last, pcall(it)",
         "nil,false,file is already closed"},
        // file:lines leaves the file open
        {"local f = io.open(D .. '/l.txt') for l in f:lines() do end local t = io.type(f) f:close() return t", "file"},
        {"return pcall(io.lines, D .. '/none.txt')", "false,cannot open file '$D/none.txt' (No such file or directory)"},
        // a bad format is raised from the iterator
        {"local ok, e = pcall(function() for l in io.lines(D .. '/l.txt', 'x') do end end) return ok", "false"},
        {"io.input(D .. '/l.txt') local r = '' for l in io.lines() do r = r .. l end return r, io.type(io.input())",
         "1 23 4,file"},
    };
    RunCases(cases);
}

TEST_F(IoOsLib, SeekWriteAndChaining) {
    // The rows share w.txt and must keep their order. The first writes "a1 2.5 3b", nine bytes, as
    // the float 3.0 is written as "3". The 'r+' row reads the blank at offset 2, which moves it to
    // 3, steps back to 1 and overwrites the "1" with "Z". Later rows expect that text, then append
    // to it. The last row opens with 'w', which empties the file, so rows that need the content
    // belong before it.
    Case cases[] = {
        {"local f = io.open(D .. '/w.txt', 'w') local r = f:write('a', 1, ' ', 2.5, ' ', 3.0):write('b') "
         "f:close() return rawequal(r, f)",
         "true"},
        {"local f = io.open(D .. '/w.txt') local s = f:read('a') f:close() return s", "a1 2.5 3b"},
        {"local f = io.open(D .. '/w.txt', 'r+') local size = f:seek('end') local p1 = f:seek('set', 2) "
         "local c = f:read(1) local p2 = f:seek() local p3 = f:seek('cur', -2) f:write('Z') f:close() "
         "return size, p1, c, p2, p3",
         "9,2, ,3,1"},
        {"local f = io.open(D .. '/w.txt') local s = f:read('a') f:close() return s", "aZ 2.5 3b"},
        {"local f = io.open(D .. '/w.txt') local a, e, n = f:seek('set', -5) f:close() return a, e, n",
         "nil,Invalid argument,22"},
        {"local f = io.open(D .. '/w.txt') local ok, e = pcall(f.seek, f, 'middle') f:close() return ok", "false"},
        {"local f = io.open(D .. '/w.txt', 'a+') f:write('END') f:seek('set') local s = f:read('a') f:close() return s",
         "aZ 2.5 3bEND"},
        {"local f = io.tmpfile() f:write('temp', 42) f:seek('set') local s = f:read('a') f:close() return s", "temp42"},
        {"local f = io.open(D .. '/w.txt') local r = {f:setvbuf('no'), f:setvbuf('full', 1024), f:setvbuf('line')} "
         "f:close() return r[1], r[2], r[3]",
         "true,true,true"},
        // a write to a file opened for reading fails with the system's message
        {"local f = io.open(D .. '/w.txt') local a, e, n = f:write('x') f:close() return a, e, n",
         "nil,Bad file descriptor,9"},
        {"local f = io.open(D .. '/w.txt', 'w') local ok, e = pcall(f.write, f, {}) f:close() return ok", "false"},
    };
    RunCases(cases);
}

TEST_F(IoOsLib, OpenModesAndClosedHandles) {
    // A file that cannot be opened is an ordinary result here: nil, a message and the errno value.
    // A malformed mode is a caller's error and is raised instead, hence the pcall in the next
    // loop.
    EXPECT_EQ(Run("return io.open(D .. '/none.txt')"), InDir("nil,$D/none.txt: No such file or directory,2"));
    // A valid mode is one of r, w or a, then an optional '+', then nothing but b's. So "r+b+"
    // fails on its second '+' and "wbx" on the x, while "a+bb" in the list below is accepted.
    const char* badModes[] = {"rw", "x", "", "r+b+", "wbx", "+r"};
    for (const char* m : badModes) {
        std::string code = std::string("return pcall(io.open, D .. '/m.txt', '") + m + "')";
        std::string r = Run(code.c_str());
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.rfind("false,", 0), 0u) << m << " " << r;
        EXPECT_NE(r.find("invalid mode"), std::string::npos) << m << " " << r;
    }
    // "w" has to stay first, because it creates m.txt, and "r", "rb" and "r+" fail on a file that
    // does not exist. The closed-handle rows below open the same file for reading.
    const char* goodModes[] = {"w", "r", "rb", "r+", "w+b", "a", "ab", "a+bb"};
    for (const char* m : goodModes) {
        std::string code = std::string("local f = io.open(D .. '/m.txt', '") + m + "') local t = io.type(f) f:close() return t";
        EXPECT_EQ(Run(code.c_str()), "file") << m;
    }
    Case closed[] = {
        {"local f = io.open(D .. '/m.txt') f:close() return io.type(f), io.type(io.stdout), io.type(1), io.type({})",
         "closed file,file,nil,nil"},
        {"local f = io.open(D .. '/m.txt') f:close() return getmetatable(f).__tostring(f)", "file (closed)"},
        {"local f = io.open(D .. '/m.txt') f:close() return pcall(f.read, f)", "false,attempt to use a closed file"},
        {"local f = io.open(D .. '/m.txt') f:close() return pcall(f.close, f)", "false,attempt to use a closed file"},
        {"local f = io.open(D .. '/m.txt') f:close() return pcall(f.lines, f)", "false,attempt to use a closed file"},
        {"local f = io.open(D .. '/m.txt') return f:close()", "true"},
        {"return io.stdout:close()", "nil,cannot close standard file"},
        {"local a, e = io.stderr:close() return a, e, io.type(io.stderr)", "nil,cannot close standard file,file"},
        {"return pcall(io.close, 5)", "false,bad argument #1 to 'io.close' (FILE* expected, got number)"},
        {"return getmetatable(io.stdin).__name, getmetatable(io.stdin).__index == getmetatable(io.stdin)",
         "FILE*,true"},
    };
    RunCases(closed);
}

TEST_F(IoOsLib, DefaultFiles) {
    // The default files carry over from row to row. Closing the default output in the first row
    // flushes out.txt for the later reads and leaves the default closed, which is what the second
    // row needs. Given a file name that cannot be opened, io.input raises an error, where io.open
    // would return nil.
    Case cases[] = {
        {"local o = io.output(D .. '/out.txt') io.write('x', 1):write('y') local r = io.output() == o "
         "io.close() return r, io.type(o)",
         "true,closed file"},
        {"return pcall(io.write, 'more')", "false,standard output file is closed"},
        {"io.output(io.stdout) io.input(D .. '/out.txt') return io.read('a'), io.read('a'), io.read('l')", "x1y,,nil"},
        {"io.close(io.input()) return pcall(io.read)", "false,standard input file is closed"},
        {"return pcall(io.input, D .. '/none.txt')", "false,cannot open file '$D/none.txt' (No such file or directory)"},
        {"local f = io.open(D .. '/out.txt') f:close() return pcall(io.input, f)", "false,attempt to use a closed file"},
        {"io.input(io.stdin) return io.input() == io.stdin", "true"},
    };
    RunCases(cases);
    // Read from C++ after the rows have run, this also shows that reopening out.txt as input did
    // not alter it.
    EXPECT_EQ(Read("out.txt"), "x1y");
}

TEST_F(IoOsLib, CommandsAndTheirStatus) {
    // Closing a pipe and os.execute report the same three values: true or nil, then "exit" or
    // "signal", then the number. The backslashes in the printf row pass through C++, then Lua, and
    // reach the shell as \n, which printf turns into the line break. In the kill row $$ is the
    // shell's own process, so it ends by signal and not by exit code.
    Case cases[] = {
        {"local p = io.popen('printf \"hi\\\\nthere\"') local a, b = p:read('l', 'l') return a, b, p:close()",
         "hi,there,true,exit,0"},
        {"local p = io.popen('exit 3') return p:close()", "nil,exit,3"},
        {"local p = io.popen('cat > \"' .. D .. '/piped.txt\"', 'w') p:write('through a pipe') return p:close()",
         "true,exit,0"},
        {"return pcall(io.popen, 'true', 'rw')", "false,bad argument #2 to 'io.popen' (invalid mode)"},
        {"return os.execute('exit 7')", "nil,exit,7"},
        {"return os.execute('true')", "true,exit,0"},
        {"return os.execute('kill -9 $$')", "nil,signal,9"},
        {"return os.execute()", "true"},
    };
    RunCases(cases);
    // Closing the pipe waits for cat to finish, so the file is complete by now.
    EXPECT_EQ(Read("piped.txt"), "through a pipe");
}

TEST_F(IoOsLib, DateAndTime) {
    // Worked values: 951825600 is noon on 29 February 2000, day 31 + 29 = 60 of the year and a
    // Tuesday, which is 3 when Sunday is 1. January 32 at hour 25 becomes February 2 at hour 1.
    // One second before the epoch must come back as -1, although mktime also uses that value for
    // failure.
    Case cases[] = {
        {"return os.date('!%Y-%m-%d %H:%M:%S', 0), os.date('%Y-%m-%d %H:%M:%S', 86400 * 365)",
         "1970-01-01 00:00:00,1971-01-01 00:00:00"},
        {"return os.date('!%c', 0)", "Thu Jan  1 00:00:00 1970"},
        {"return os.time{year = 2000, month = 1, day = 1, hour = 0}", "946684800"},
        {"return os.time{year = 2000, month = 1, day = 1}", "946728000"},   // hour defaults to 12
        // round trips through the table form
        {"local ok = true for _, t in pairs{0, 1, 951782400, 1700000000, 4102444799} do "
         "ok = ok and os.time(os.date('*t', t)) == t and os.time(os.date('!*t', t)) == t end return ok",
         "true"},
        {"local t = os.date('*t', 951825600) return t.year, t.month, t.day, t.hour, t.min, t.sec, t.wday, t.yday, t.isdst",
         "2000,2,29,12,0,0,3,60,false"},
        // the table is normalised in place
        {"local t = {year = 2000, month = 1, day = 32, hour = 25} local r = os.time(t) return r, t.month, t.day, t.hour",
         "949453200,2,2,1"},
        {"return os.time{year = 2000, month = 1, day = 1.9, hour = 0}", "946684800"},   // floats round down
        {"return os.time{year = 1969, month = 12, day = 31, hour = 23, min = 59, sec = 59}", "-1"},
        {"return pcall(os.time, {year = 2000, month = 1})", "false,field 'day' missing in date table"},
        {"return pcall(os.time, {year = 2000, month = 1, day = 'x'})", "false,field 'day' is not an integer"},
        {"return pcall(os.time, {year = 2000, month = 1, day = 2^40})", "false,field 'day' is out-of-bound"},
        {"return pcall(os.time, 5)", "false,bad argument #1 to 'os.time' (table expected, got number)"},
        {"return pcall(os.date, '%Q and more', 0)",
         "false,bad argument #1 to 'os.date' (invalid conversion specifier '%Q and more')"},
        {"return pcall(os.date, 'x%', 0)", "false,bad argument #1 to 'os.date' (invalid conversion specifier '%')"},
        {"return os.date('%Ey|%Od|%%|%n', 0)", "70|01|%|\n"},
        {"return pcall(os.date, '%Y', 1 << 62)", "false,time result cannot be represented in this installation"},
        {"return os.difftime(10, 4), pcall(os.difftime, 1)",
         "6.0,false,bad argument #2 to 'os.difftime' (number expected, got no value)"},
        {"local t = os.time() return math_type_int(t), t > 1600000000", "true,true"},
        {"local c = os.clock() return type(c), c >= 0", "number,true"},
    };
    // Defined as a global before RunCases, as a later row calls it by name in the same state.
    Run("function math_type_int(x) return x == x // 1 end");   // no math library here
    RunCases(cases);
}

TEST_F(IoOsLib, FilesEnvironmentAndLocale) {
    Write("a.txt", "A");
    setenv("LV_IOOS_TEST_VAR", "value 1", 1);
    // Removing the variable makes the nil result certain even if the surrounding environment
    // happens to define it.
    unsetenv("LV_IOOS_TEST_UNSET");
    // The file rows form a chain: once a.txt is renamed a second rename finds nothing, and once
    // b.txt is removed a second remove fails. The message from os.remove includes the path, the
    // one from os.rename does not.
    Case cases[] = {
        {"return os.rename(D .. '/a.txt', D .. '/b.txt')", "true"},
        {"return os.rename(D .. '/a.txt', D .. '/c.txt')", "nil,No such file or directory,2"},
        {"return os.remove(D .. '/b.txt')", "true"},
        {"return os.remove(D .. '/b.txt')", "nil,$D/b.txt: No such file or directory,2"},
        {"return pcall(os.remove)", "false,bad argument #1 to 'os.remove' (string expected, got no value)"},
        {"return os.getenv('LV_IOOS_TEST_VAR'), os.getenv('LV_IOOS_TEST_UNSET')", "value 1,nil"},
        {"return os.setlocale(), os.setlocale('C', 'numeric'), os.setlocale(nil, 'time')", "C,C,C"},
        {"return os.setlocale('no_such_locale.XYZ')", "nil"},
        {"return pcall(os.setlocale, 'C', 'weather')", "false,bad argument #2 to 'os.setlocale' (invalid option 'weather')"},
    };
    RunCases(cases);
    // tmpname creates the file, so the name is taken; two calls give two names
    std::string names = Run("local a, b = os.tmpname(), os.tmpname() local f = io.open(a) local exists = f ~= nil "
                            "if f then f:close() end os.remove(a) os.remove(b) return exists, a ~= b, a");
    // Just the fixed start is compared, since the rest of the name differs between calls.
    EXPECT_EQ(names.rfind("true,true,/tmp/lua_", 0), 0u) << names;
    EXPECT_EQ(Run("local f = io.open(D .. '/m.txt', 'w') local s = getmetatable(f).__tostring(f) f:close() return s")
                  .rfind("file (0x", 0),
              0u);
    // a directory that is not empty cannot be removed
    fs::create_directories(fs::path(dir) / "full" / "x");
    std::string r = Run("return os.remove(D .. '/full')");
    EXPECT_EQ(r.rfind("nil,", 0), 0u) << r;
}

// Counts this process's open descriptors through Linux's /proc. The directory iterator holds a
// descriptor of its own while it runs, which adds the same amount to each count, so the results
// are good for comparing with one another and not as exact totals.
size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

// Running out of memory anywhere in a file's life raises a memory error; files left open by the
// error are closed when the state closes.
TEST_F(IoOsLib, AllocationFailuresLoseNothing) {
    // The script's success text follows from these three lines: 20000 + 5 + 2 = 20007 characters
    // without newlines, and 20001 for the first line read with 'L'.
    Write("mem.txt", std::string(20000, 'x') + "\nshort\n12\n");
    // The baseline is taken before the loop opens a state or a file, so a descriptor left over
    // from one round shows up as a difference.
    size_t fds = OpenDescriptors();
    int succeeded = 0, failed = 0;
    // The failure point moves through the script in steps of two, each time with a new allocator
    // and a new state, so no round inherits anything from the one before.
    for (long n = 0; n < 160; n += 2) {
        lvTestAlloc a;
        lua_State* L2 = lvTestOpen(&a);
        ASSERT_NE(L2, nullptr);
        luaL_requiref(L2, "io", luaopen_io, 1);
        lua_pop(L2, 1);
        lua_pushstring(L2, dir.c_str());
        lua_setglobal(L2, "D");
        // Set only after the state, the io library and D are in place, so that failures strike the
        // script and not its preparation.
        a.failAfter = n;
        std::string r = lvTestRun(L2, "local c = 0 for l in io.lines(D .. '/mem.txt') do c = c + #l end "
                                      "local f = io.open(D .. '/mem.txt') local a, b, num = f:read('L', 'l', 'n') "
                                      "local t = io.tmpfile() t:write(a, b, num) t:close() f:close() "
                                      "return c, #a, b, num");
        (r == "20007,20001,short,12" ? succeeded : failed)++;
        // Either the full result or a memory error is accepted; a wrong value or some other error
        // would mean a failure was swallowed or misreported.
        EXPECT_TRUE(r == "20007,20001,short,12" || r.find("not enough memory") != std::string::npos) << n << ": " << r;
        // Failure injection is switched off before lua_close, so the clean-up is measured without
        // further failures.
        a.failAfter = -1;
        a.failAlways = false;
        lua_close(L2);
        // No memory may stay allocated once the state is closed, whether the script finished or
        // was cut short.
        EXPECT_EQ(a.live, 0u);
        EXPECT_EQ(OpenDescriptors(), fds) << "after failing allocation " << n;
    }
    EXPECT_GT(succeeded, 0);   // the sweep reaches past the script's last allocation
    // Without at least one failing round the sweep would prove nothing about the error paths.
    EXPECT_GT(failed, 0);
}

}  // namespace
