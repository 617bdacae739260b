#pragma once

#include <string>

#include "error.h"

namespace qvt {

// The error as the window says it: in Japanese, in UTF-8, the texts of the player's boxes.
std::string errorText(const Error& error);

}  // namespace qvt
