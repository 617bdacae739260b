#include "qvt/core/track_name.h"

#include <iconv.h>

#include <vector>

namespace qvt {

namespace {

bool isUtf8(const std::string& s) {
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
    if (cd == iconv_t(-1)) return false;  // NOLINT(performance-no-int-to-ptr): iconv_open says so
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

}  // namespace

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

std::string decodeTrackName(const std::string& raw) {
    if (isUtf8(raw)) return raw;
    std::string text;
    if (fromShiftJis(raw, text)) return text;
    text.clear();
    for (char c : raw) text += uint8_t(c) < 0x80 ? c : '?';
    return text;
}

}  // namespace qvt
