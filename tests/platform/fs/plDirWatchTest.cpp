// The folder watch's reading of notification records, fed through a pipe in place of the
// system's queue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/plDirWatch.h"

namespace {

namespace stdfs = std::filesystem;

// Lays out one record as inotify's read() delivers it, a fixed header followed directly by `len`
// bytes of name, so that several can be joined into one stream.
std::string Record(int wd, uint32_t uMask, const std::string& sName)
{
    inotify_event ev{};
    ev.wd = wd;
    ev.mask = uMask;
    std::string name = sName;
    // Rounds up to a multiple of 16 with at least one NUL left over: 7 characters become 16, and
    // 16 become 32. An empty name stays at length 0.
    if (!name.empty())
        name.resize((name.size() + 16) / 16 * 16, '\0');
    ev.len = uint32_t(name.size());
    return std::string(reinterpret_cast<const char*>(&ev), sizeof ev) + name;
}

TEST(DirWatch, RecordNamesThatLeaveTheFolderAreDropped)
{
    const stdfs::path root = stdfs::temp_directory_path() / ("kesh_dirwatch_" + std::to_string(getpid()));
    stdfs::remove_all(root);
    stdfs::create_directories(root / "sub");
    Plat::DirWatch watch;
    ASSERT_EQ(watch.AddRoot(root.string()), 0);
    int fds[2];
    // Non-blocking, so a read after the last record fails with EAGAIN instead of hanging the test.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    Plat::SetDirWatchRecordSourceForTests(fds[0]);

    const struct
    {
        uint32_t uMask;
        const char* szName;
        bool bReported;
    } cases[] = {
        {IN_CREATE, "new.txt", true},
        {IN_MODIFY, "sub", true},
        {IN_CREATE | IN_ISDIR, "..", false},  // would watch the folder above the root
        {IN_CREATE | IN_ISDIR, "../..", false},
        {IN_CREATE, ".", false},
        {IN_DELETE, "sub/x", false},           // one entry of the folder, never a path
    };
    std::string records;
    // Watch descriptors in a new inotify instance start at 1, which makes these records the
    // root's.
    for (const auto& c : cases)
        records += Record(1, c.uMask, c.szName);
    records += Record(99, IN_CREATE, "unwatched"); // no such watch
    // Seven records of 16 + 16 bytes, 224 in all, fit in the pipe before anything reads it.
    ASSERT_EQ(write(fds[1], records.data(), records.size()), ssize_t(records.size()));

    std::vector<Plat::DirChange> changes;
    EXPECT_TRUE(watch.Poll(changes));
    std::vector<std::string> expected, got;
    for (const auto& c : cases)
        if (c.bReported)
            expected.push_back(c.szName);
    for (const Plat::DirChange& c : changes)
        got.push_back(c.sName);
    // Compares order as well as content: "new.txt", then "sub".
    EXPECT_EQ(got, expected);

    // Reset before the close, since a closed descriptor's number can be reused.
    Plat::SetDirWatchRecordSourceForTests(-1);
    close(fds[0]);
    close(fds[1]);
    stdfs::remove_all(root);
}

} // namespace
