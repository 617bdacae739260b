#include "text.h"

#include <sys/ioctl.h>

#include "qvt/core/track_name.h"

namespace qvt::cli {

namespace {

bool isWide(uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

std::string printableName(const std::string& raw) {
    std::string text = decodeTrackName(raw);
    for (char& c : text)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

int displayWidth(const std::string& utf8) {
    int width = 0;
    uint32_t codePoint = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = decodeUtf8(utf8, i, codePoint);
        if (length == 0) {
            ++width;
            ++i;
            continue;
        }
        width += isWide(codePoint) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string formatDuration(int64_t microseconds) {
    if (microseconds < 0) microseconds = 0;
    const int64_t seconds = (microseconds + 500000) / 1000000;
    const int64_t rest = seconds % 60;
    return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

int terminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string fittedToColumns(std::string line, int columns) {
    while (!line.empty() && displayWidth(line) >= columns) {
        size_t last = line.size() - 1;
        while (last > 0 && (uint8_t(line[last]) & 0xC0) == 0x80) --last;
        line.resize(last);
    }
    return line;
}

}  // namespace qvt::cli
