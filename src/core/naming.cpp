#include "qvt/core/naming.h"

namespace qvt {

std::string proposedMidiName(const std::string& archivePath, int songNumber) {
    const size_t slash = archivePath.rfind('/');
    std::string stem = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.erase(dot);
    return stem + "_" + std::to_string(songNumber) + ".mid";
}

}  // namespace qvt
