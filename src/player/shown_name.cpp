#include "shown_name.h"

#include "qvt/core/track_name.h"

QString shownTrackName(const std::string& raw) {
    return QString::fromStdString(qvt::decodeTrackName(raw)).simplified();
}
