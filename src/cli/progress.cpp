#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "text.h"

namespace qvt::cli {

namespace {

constexpr auto kDelay = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);

int terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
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
    const int columns = terminalColumns();
    std::string line = label_;
    if (total_ > 0) {
        if (done > total_) done = total_;
        const int percent = int(done * 100 / total_);
        const int width = columns - displayWidth(label_) - 10;
        if (width >= 10) {
            const int filled = int(done * uint64_t(width) / total_);
            line += " [" + std::string(size_t(filled), '#') +
                    std::string(size_t(width - filled), '.') + "]";
        }
        line += " " + std::to_string(percent) + "%";
    }
    // Cut to fit, never inside a character.
    while (!line.empty() && displayWidth(line) >= columns) {
        size_t last = line.size() - 1;
        while (last > 0 && (uint8_t(line[last]) & 0xC0) == 0x80) --last;
        line.resize(last);
    }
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

}  // namespace qvt::cli
