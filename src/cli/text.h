#pragma once

#include <cstdint>
#include <string>

namespace qvt::cli {

// A track name as stored in a song, made printable: decoded by the core's rule for names
// (decodeTrackName: UTF-8, else Shift-JIS, else "?" for what cannot be read), its control
// characters made spaces, so one name never breaks a row of a table.
std::string printableName(const std::string& raw);

// Columns a UTF-8 text takes on a terminal: East Asian wide characters count twice.
int displayWidth(const std::string& utf8);

// The columns of the terminal on `fd`, or 80 when it is none or does not say.
int terminalColumns(int fd);

// Cuts a line to fit a terminal of `columns`, never inside a character. One column stays free,
// so that the cursor never wraps to a line of its own.
std::string fittedToColumns(std::string line, int columns);

// "m:ss", rounded to the nearest second; minutes are not wrapped into hours.
std::string formatDuration(int64_t microseconds);

}  // namespace qvt::cli
