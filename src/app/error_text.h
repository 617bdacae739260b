#pragma once

#include <string>

#include "qvt/core/error.h"

namespace qvt {

// The error as the window says it: in Japanese whatever the locale, in UTF-8, the texts of the
// player's boxes. The words are qvt's Japanese (po/ja.po, compiled into the window) but for the
// window's own wordings listed in error_text.cpp.
std::string errorText(const Error& error);

// An archive that cannot be opened, as the window has always said it: the file it could not
// open, without the system's reason.
std::string archiveOpenErrorText(const Error& error);

}  // namespace qvt
