#pragma once

#include <cstddef>
#include <cstdint>

namespace qvt {

// The Japanese message catalogue (po/ja.po as msgfmt compiles it), built into the window at
// build time from the same file as qvt's.
extern const uint8_t kWindowCatalogue[];
extern const size_t kWindowCatalogueSize;

}  // namespace qvt
