#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "qvt/core/error.h"
#include "qvt/core/temp_file.h"
#include "scratch_dir.h"

namespace {

size_t entriesIn(const std::string& dir) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir);
         it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

}  // namespace

TEST(ReplacingFile, ReplacesTheTargetWithAnExactCopy) {
    ScratchDir dir;
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
    auto source = dir.write("song.tmp", data);
    auto target = dir.write("out.mid", {'o', 'l', 'd'});
    chmod(target.c_str(), 0640);
    qvt::copyFileReplacing(source, target);
    EXPECT_EQ(ScratchDir::read(target), data);
    struct stat st {};
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    EXPECT_EQ(entriesIn(dir.path()), 2u) << "no stray file";
}

TEST(ReplacingFile, FailuresLeaveTheOldFileAndNoStrayFile) {
    ScratchDir dir;
    auto source = dir.write("song.tmp", {1, 2, 3});
    std::filesystem::create_directory(dir.file("folder"));
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        {"target is a folder", dir.file("folder")},
        {"folder missing", dir.file("missing/out.mid")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(qvt::copyFileReplacing(source, c.target), qvt::Error);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

TEST(ReplacingFile, AWriteThatFailsPartWayKeepsTheTarget) {
    // A file size limit makes the write fail with EFBIG, as a full disk would with ENOSPC.
    ScratchDir dir;
    auto source = dir.write("song.tmp", std::vector<uint8_t>(300000, 7));
    auto target = dir.write("out.mid", {'o', 'l', 'd'});
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100000;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(qvt::copyFileReplacing(source, target), qvt::Error);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ScratchDir::read(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

TEST(ReplacingFile, AnAbandonedWriteKeepsTheTarget) {
    ScratchDir dir;
    auto target = dir.write("out.mid", {'o', 'l', 'd'});
    {
        qvt::ReplacingFile out(target);
        out.write("new", 3);
        // Abandoned before commit, as when a write fails part way.
    }
    EXPECT_EQ(ScratchDir::read(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(ReplacingFile, ReadOnlyFolderIsRefusedForOrdinaryUsers) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only folders";
    ScratchDir dir;
    auto source = dir.write("song.tmp", {1, 2, 3});
    std::filesystem::create_directory(dir.file("ro"));
    auto target = dir.write("ro/out.mid", {'o', 'l', 'd'});
    chmod(dir.file("ro").c_str(), 0555);
    EXPECT_THROW(qvt::copyFileReplacing(source, target), qvt::Error);
    EXPECT_EQ(ScratchDir::read(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// What a program that ends on a signal takes with it: the temporary files it made that are still
// there, finished or not, and nothing else: not a file renamed into place, nor another file that
// has since taken the name of one it removed (even one that got its inode number back).
TEST(TempFile, RemovedNowOnlyWhileStillTheFilesMade) {
    ScratchDir dir;
    const std::string kept = qvt::TempFile::create(dir.path(), "qvt", ".tmp").finish();
    qvt::TempFile open = qvt::TempFile::create(dir.path(), "qvt", ".tmp");
    open.write("x", 1);
    const std::string target = dir.file("saved.mid");
    {
        qvt::ReplacingFile saved(target);
        saved.write("song", 4);
        saved.commit();
    }
    const std::string replaced = qvt::TempFile::create(dir.path(), "qvt", ".tmp").finish();
    qvt::removeTempFile(replaced);
    const std::string other = dir.write(replaced.substr(replaced.rfind('/') + 1), {'u'});
    ASSERT_EQ(entriesIn(dir.path()), 4u);

    qvt::removeTempFilesNow();
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_FALSE(std::filesystem::exists(open.path()));
    EXPECT_EQ(ScratchDir::read(target), (std::vector<uint8_t>{'s', 'o', 'n', 'g'}));
    EXPECT_EQ(ScratchDir::read(other), (std::vector<uint8_t>{'u'}));
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}
