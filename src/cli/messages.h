#pragma once

#include <string>

#include "qvt/core/error.h"

namespace qvt::cli {

// The error in the user's language, with where it happened in front ("FILE: song N: what") when
// the message itself does not say so.
std::string describe(const Error& error);

// The error in the user's language without the file and song in front, for a table that shows
// them in columns of their own.
std::string describeBare(const Error& error);

}  // namespace qvt::cli
