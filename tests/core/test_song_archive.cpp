#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "archive_bytes.h"
#include "qvt/core/error.h"
#include "qvt/core/song_archive.h"
#include "scratch_dir.h"

using qvt::Error;

namespace {

std::vector<uint8_t> entry(uint8_t leading, uint32_t offset, uint32_t size) {
    return qvt::encodeSongTable({{leading, offset, size}});
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> tempFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename());
    return names;
}

}  // namespace

TEST(SongArchive, ValidArchivesAreLoadedWithTheirIndexAsWritten) {
    ScratchDir dir;
    for (int count : {1, 3, 255}) {
        std::vector<std::vector<uint8_t>> songs;
        for (int i = 0; i < count; ++i) songs.push_back(fakeSong(10 + i, uint8_t(i)));
        auto path = dir.write("a.qvt", archiveOf(songs, uint8_t(0xA5)));
        auto table = qvt::readSongTable(*qvt::ArchiveStream::open(path));
        ASSERT_EQ(table.size(), size_t(count));
        EXPECT_EQ(table[0].offset, uint32_t(1 + 9 * count));
        EXPECT_EQ(table.back().size, uint32_t(10 + count - 1));
        EXPECT_EQ(table.back().leading, 0xA5);
    }
}

TEST(SongArchive, FormatFailuresAreRejectedAsNotAnArchive) {
    const auto song = fakeSong(8, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Three songs need 27 index bytes.
    std::vector<uint8_t> truncated{3};
    truncated.resize(1 + 26, 0);
    const Case cases[] = {
        {"empty file", {}},
        {"no songs", {0}},
        {"index cut short", truncated},
        {"first song beyond the end", concat(entry(0, 1000, 8), song)},
        {"first song at the very end", concat(entry(0, 10 + 8, 8), song)},
        {"first song cut short", concat(entry(0, 10, 8), {'M', 'T', 'h'})},
        {"first song is not MIDI", concat(entry(0, 10, 8), {'R', 'I', 'F', 'F', 0, 0, 0, 0})},
        {"offset at 2^31", concat(entry(0, 0x80000000u, 8), song)},
        {"offset at 2^32-1", concat(entry(0, 0xFFFFFFFFu, 8), song)},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = qvt::ArchiveStream::open(dir.write("bad.qvt", c.bytes));
        try {
            qvt::readSongTable(*stream);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e, Error(Error::Code::NotAnArchive));
        }
    }
}

TEST(SongArchive, LaterEntriesAreNotCheckedAtLoad) {
    ScratchDir dir;
    auto bytes = concat(qvt::encodeSongTable({{0, 19, 8}, {0, 5000, 100}}), fakeSong(8, 1));
    auto table = qvt::readSongTable(*qvt::ArchiveStream::open(dir.write("a.qvt", bytes)));
    EXPECT_EQ(table.size(), 2u);
}

TEST(SongArchive, OffsetsBeyond2GiBAreReadWhereTheySay) {
    // A sparse file puts a song past 2^31 without using the disk.
    ScratchDir dir;
    const uint64_t offset = 0x80000010ull;
    auto path = dir.write("big.qvt", entry(0, uint32_t(offset), 8));
    {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        auto song = fakeSong(8, 0x42);
        ASSERT_EQ(pwrite(fd, song.data(), song.size(), off_t(offset)), 8);
        ::close(fd);
    }
    auto stream = qvt::ArchiveStream::open(path);
    auto table = qvt::readSongTable(*stream);
    auto out = qvt::extractSong(*stream, table[0], 1, dir.path());
    EXPECT_EQ(ScratchDir::read(out), fakeSong(8, 0x42));
}

// The open error says why: the system's reason, or for a folder that it is one.
TEST(SongArchive, PathsThatCannotBeOpenedGiveTheOpenErrorAndWhy) {
    ScratchDir dir;
    const std::pair<std::string, int> cases[] = {
        {dir.file("missing.qvt"), ENOENT},
        {dir.path(), EISDIR},
        {dir.file("missing/a.qvt"), ENOENT},
        {"/dev/null", 0},  // not a regular file: no reason to give
    };
    for (const auto& [path, reason] : cases) {
        try {
            qvt::ArchiveStream::open(path);
            ADD_FAILURE() << path;
        } catch (const Error& e) {
            EXPECT_EQ(e, Error(Error::Code::CannotOpen).path(path).systemError(reason)) << path;
        }
    }  // An archive a writer holds locked.
    const std::string locked = dir.write("locked.qvt", archiveOf({fakeSong(8, 0)}));
    const int writer = ::open(locked.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    try {
        qvt::ArchiveStream::open(locked);
        ADD_FAILURE() << "opened while locked";
    } catch (const Error& e) {
        EXPECT_EQ(e, Error(Error::Code::CannotOpen).path(locked).systemError(EWOULDBLOCK));
    }
    ::close(writer);
}

TEST(SongArchive, LoadedArchiveHoldsASharedLock) {
    ScratchDir dir;
    auto path = dir.write("a.qvt", archiveOf({fakeSong(8, 0)}));
    int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    {
        auto stream = qvt::ArchiveStream::open(path);
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "a writer got the lock while loaded";
        EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0) << "readers are welcome";
        flock(other, LOCK_UN);
    }
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "released with the stream";
    ::close(other);
}

TEST(SongExtraction, CopiesExactlyTheNamedRange) {
    ScratchDir dir, temp;
    // Sizes around the 1024-byte copy buffer; the last entry overlaps the first.
    std::vector<std::vector<uint8_t>> songs;
    for (size_t size : {size_t(4), size_t(1023), size_t(1024), size_t(1025), size_t(5000)}) {
        auto song = fakeSong(size, 0);
        for (size_t i = 4; i < size; ++i) song[i] = uint8_t(i * 7 + size);
        songs.push_back(song);
    }
    auto bytes = archiveOf(songs);
    auto stream = qvt::ArchiveStream::open(dir.write("a.qvt", bytes));
    auto table = qvt::readSongTable(*stream);
    table.push_back({0, table[0].offset + 2, 1500});
    table.push_back({0, 3, 0});
    for (size_t i = 0; i < table.size(); ++i) {
        auto out = qvt::extractSong(*stream, table[i], int(i + 1), temp.path());
        std::vector<uint8_t> expected(bytes.begin() + table[i].offset,
                                      bytes.begin() + table[i].offset + table[i].size);
        EXPECT_EQ(ScratchDir::read(out), expected) << "entry " << i;
        EXPECT_EQ(std::filesystem::path(out).parent_path(), std::filesystem::path(temp.path()));
        auto name = std::filesystem::path(out).filename().string();
        EXPECT_EQ(name.substr(0, 3), "qvt");
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::remove(out.c_str());
    }
}

TEST(SongExtraction, ASongPastTheEndIsAnErrorAndLeavesNoFile) {
    ScratchDir dir, temp;
    auto bytes = archiveOf({fakeSong(2000, 1)});
    auto stream = qvt::ArchiveStream::open(dir.write("a.qvt", bytes));
    auto table = qvt::readSongTable(*stream);
    for (qvt::SongEntry e :
         {qvt::SongEntry{0, table[0].offset, 2001}, qvt::SongEntry{0, 0xFFFFFFF0u, 100}}) {
        try {
            qvt::extractSong(*stream, e, 7, temp.path());
            ADD_FAILURE() << "extracted a song past the end";
        } catch (const Error& err) {
            EXPECT_EQ(err, Error(Error::Code::SongPastEnd).song(7));
        }
    }
    EXPECT_TRUE(tempFilesIn(temp.path()).empty());
}

TEST(SongExtraction, AnUnusableTemporaryFolderIsAClearError) {
    ScratchDir dir;
    auto stream = qvt::ArchiveStream::open(dir.write("a.qvt", archiveOf({fakeSong(8, 1)})));
    auto table = qvt::readSongTable(*stream);
    try {
        qvt::extractSong(*stream, table[0], 1, dir.file("no-such-folder"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e, Error(Error::Code::CannotCreateTemp)
                         .path(dir.file("no-such-folder") + "/")
                         .systemError(ENOENT))
            << e.what() << " " << e.path();
    }
}
