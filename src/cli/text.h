#pragma once

#include <cstdint>
#include <string>

namespace qvt::cli {

// A track name as stored in a song, made printable: UTF-8 stays as it is, anything else is read
// as Shift-JIS (code page 932, what Japanese songs carry), and what still cannot be read becomes
// "?". Control characters become spaces, so one name never breaks a row of a table.
std::string printableName(const std::string& raw);

// Columns a UTF-8 text takes on a terminal: East Asian wide characters count twice.
int displayWidth(const std::string& utf8);

// "m:ss", rounded to the nearest second; minutes are not wrapped into hours.
std::string formatDuration(int64_t microseconds);

}  // namespace qvt::cli
