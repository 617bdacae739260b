#pragma once

#include <QString>
#include <string>

// A track name as the player shows it: decoded by the one rule of the core (qvt::decodeTrackName:
// UTF-8, else Shift-JIS, else "?" for each byte that neither reads), with runs of white space
// made one space and none left at either end.
QString shownTrackName(const std::string& raw);
