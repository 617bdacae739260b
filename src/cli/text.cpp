#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace qvt::cli {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length and sets codePoint, or 0 when invalid.
size_t decodeUtf8(const std::string& s, size_t i, uint32_t& codePoint) {
    const auto byte = [&s](size_t k) { return uint8_t(s[k]); };
    const uint8_t b = byte(i);
    size_t length = 0;
    uint32_t minimum = 0;
    if (b < 0x80) {
        codePoint = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, codePoint = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, codePoint = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, codePoint = b & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (byte(i + k) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

bool isValidUtf8(const std::string& s) {
    uint32_t codePoint = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t length = decodeUtf8(s, i, codePoint);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool fromShiftJis(const std::string& raw, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) return false;
    std::vector<char> in(raw.begin(), raw.end());
    std::vector<char> buffer(raw.size() * 3 + 4);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && inLeft == 0;
    iconv_close(cd);
    if (ok) out.assign(buffer.data(), size_t(outPtr - buffer.data()));
    return ok;
}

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
    std::string text;
    if (isValidUtf8(raw)) {
        text = raw;
    } else if (!fromShiftJis(raw, text)) {
        text.clear();
        for (char c : raw) text += uint8_t(c) < 0x80 ? c : '?';
    }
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

}  // namespace qvt::cli
