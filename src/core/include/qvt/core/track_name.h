#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvt {

// The name of a track (its Track Name meta event) as text. Songs say nothing of their names'
// encoding: a name is UTF-8 when it reads as such, else Shift-JIS (code page 932, what Japanese
// songs carry); in what neither reads, each byte beyond ASCII becomes "?". Returns UTF-8, with
// whatever control characters the name holds.
std::string decodeTrackName(const std::string& raw);

// The UTF-8 sequence at s[i]: its length, with its code point in codePoint; 0 when the bytes
// there are not a well-formed sequence (overlong forms and surrogates included).
size_t decodeUtf8(const std::string& s, size_t i, uint32_t& codePoint);

}  // namespace qvt
