// Linked into every test program: the program runs with a temporary folder of its own, which
// must be empty when it exits. Whatever its tests, or the programs they start, leave behind there
// is named and fails the run. Checked as the program exits, after the engine that lives until
// then has removed its own scratch files.

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "scratch_dir.h"

namespace {

class OwnTempFolder {
public:
    OwnTempFolder() {
        const char* base = std::getenv("TMPDIR");
        folder_ = std::make_unique<ScratchDir>();
        if (folder_->path().empty()) {
            std::fprintf(stderr, "no temporary folder of the tests' own under %s\n",
                         base ? base : "/tmp");
            std::exit(1);
        }
        setenv("TMPDIR", folder_->path().c_str(), 1);
    }
    ~OwnTempFolder() {
        // A forked child that exits does not take the folder from its parent.
        if (getpid() != owner_) return;
        int left = 0;
        for (const std::string& name : folder_->names()) {
            if (name == qtRuntimeFolder()) continue;
            std::fprintf(stderr, "left behind in the temporary folder: %s\n", name.c_str());
            ++left;
        }
        folder_.reset();
        if (left > 0) {
            std::fflush(nullptr);
            _exit(1);
        }
    }
    OwnTempFolder(const OwnTempFolder&) = delete;
    OwnTempFolder& operator=(const OwnTempFolder&) = delete;

private:
    // Qt makes this for itself when XDG_RUNTIME_DIR is not set; none of ours.
    static std::string qtRuntimeFolder() {
        const passwd* user = getpwuid(geteuid());
        return std::string("runtime-") + (user ? user->pw_name : "");
    }

    pid_t owner_ = getpid();
    std::unique_ptr<ScratchDir> folder_;
};

// Made before main() and before any function's static: gone after all of those.
const OwnTempFolder ownTempFolder;

}  // namespace
