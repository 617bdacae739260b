#include <gtest/gtest.h>

#include "qvt/core/naming.h"

TEST(Naming, ProposedMidiNameTakesTheFileNamePartWithoutItsLastExtension) {
    struct Case {
        const char* archive;
        int song;
        const char* expected;
    };
    const Case cases[] = {
        {"/music/Music.qvt", 3, "Music_3.mid"},
        {"Songs.old.qvt", 1, "Songs.old_1.mid"},
        {".qvt", 1, "_1.mid"},
        {"/a.b/archive", 12, "archive_12.mid"},
        {"/music/dir.d/", 2, "_2.mid"},
        {"name.", 255, "name_255.mid"},
        {"./歌.qvt", 7, "歌_7.mid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qvt::proposedMidiName(c.archive, c.song), c.expected) << c.archive;
}
