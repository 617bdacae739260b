#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qvt::cli {

// A one-line progress bar on stderr. It appears only when stderr is a terminal and the work has
// already taken longer than a moment, so quick runs and scripts see plain output only.
class Progress {
public:
    // total is in any unit (songs, bytes, microseconds of audio); 0 means unknown.
    Progress(std::string label, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(uint64_t done);
    // Erases the bar for a line of other output; the next update draws it again.
    void clear();
    // Removes the bar, if one was drawn, so that the next output starts on a clean line.
    void finish();

private:
    void draw(uint64_t done);

    std::string label_;
    uint64_t total_ = 0;
    bool enabled_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace qvt::cli
