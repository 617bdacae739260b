#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

// Progress of work done in parallel: a block of lines on stderr redrawn in place, one per task
// under way with its bar and percentage, and below them a line for the whole. Like Progress, it
// appears only when stderr is a terminal and the work has already taken longer than a moment.
class ProgressBoard {
public:
    struct Row {
        std::string label;
        uint64_t done = 0;
        uint64_t total = 0;  // 0: unknown
    };

    ProgressBoard();
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // Draws the rows and the overall line over the block drawn before (at most ten times a
    // second; calls in between are dropped).
    void update(const std::vector<Row>& rows, const std::string& overall);
    // Erases the block for a line of other output; the next update draws it again.
    void clear();
    // Erases the block, if one was drawn, and draws no more.
    void finish();
    // Whether anything is drawn at all: stderr is a terminal.
    bool enabled() const { return enabled_; }

private:
    bool enabled_ = false;
    int lines_ = 0;  // lines drawn, the cursor on the last
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace qvt::cli
