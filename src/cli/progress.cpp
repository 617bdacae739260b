#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace qvt::cli {

namespace {

constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);

// "label [####.....] 42%", as wide as the terminal allows.
std::string barLine(const std::string& label, uint64_t done, uint64_t total, int columns) {
    std::string line = label;
    if (total > 0) {
        if (done > total) done = total;
        const int percent = int(done * 100 / total);
        const int width = columns - displayWidth(label) - 10;
        if (width >= 10) {
            const int filled = int(done * uint64_t(width) / total);
            line += " [" + std::string(size_t(filled), '#') +
                    std::string(size_t(width - filled), '.') + "]";
        }
        line += " " + std::to_string(percent) + "%";
    }
    return fittedToColumns(line, columns);
}

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    finish();
}

void Progress::update(uint64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kDelay || now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    draw(done);
}

void Progress::draw(uint64_t done) {
    const std::string line = barLine(label_, done, total_, terminalColumns(STDERR_FILENO));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

void Progress::finish() {
    enabled_ = false;
    clear();
}

ProgressBoard::ProgressBoard() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBoard::~ProgressBoard() {
    finish();
}

void ProgressBoard::update(const std::vector<Row>& rows, const std::string& overall) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < kDelay || now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    const int columns = terminalColumns(STDERR_FILENO);
    // One write for the whole block, from the first line drawn before: no flicker.
    std::string block = "\r";
    if (lines_ > 1) block += "\033[" + std::to_string(lines_ - 1) + "A";
    block += "\033[J";
    // The labels padded to one width, so that the bars line up.
    int labelWidth = 0;
    for (const Row& row : rows) labelWidth = std::max(labelWidth, displayWidth(row.label));
    for (const Row& row : rows) {
        const std::string label =
            row.label + std::string(size_t(labelWidth - displayWidth(row.label)), ' ');
        block += barLine(label, row.done, row.total, columns) + "\n";
    }
    block += fittedToColumns(overall, columns);
    std::fputs(block.c_str(), stderr);
    std::fflush(stderr);
    lines_ = int(rows.size()) + 1;
}

void ProgressBoard::clear() {
    if (lines_ == 0) return;
    std::string erase = "\r";
    if (lines_ > 1) erase += "\033[" + std::to_string(lines_ - 1) + "A";
    erase += "\033[J";
    std::fputs(erase.c_str(), stderr);
    std::fflush(stderr);
    lines_ = 0;
    // Drawn again at the next update, however soon.
    lastDraw_ = {};
}

void ProgressBoard::finish() {
    clear();
    enabled_ = false;
}

}  // namespace qvt::cli
