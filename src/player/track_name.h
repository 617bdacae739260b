#pragma once

#include <QString>
#include <string>

// A track name as the player shows it. Track names carry no encoding: UTF-8 when the bytes read
// as such, else Shift-JIS, which is what Japanese songs carry; bytes that neither reads become
// "?". Runs of white space become one space, and none is left at either end.
QString decodeTrackName(const std::string& raw);
