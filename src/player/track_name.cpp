/*
 * Decodes track name bytes by trying each encoding in turn, then falls back to plain ASCII.
 */
#include "track_name.h"

#include <QByteArray>
#include <QStringDecoder>

QString decodeTrackName(const std::string& raw) {
    const QByteArray bytes = QByteArray::fromStdString(raw);
    for (const char* encoding : {"UTF-8", "Shift_JIS"}) {
        QStringDecoder decoder(encoding);
        // Qt may lack a Shift_JIS converter; that encoding is then skipped.
        if (!decoder.isValid()) continue;
        const QString text = decoder.decode(bytes);
        if (!decoder.hasError()) return text.simplified();
    }
    QString text;
    for (char c : raw) text += uchar(c) < 0x80 ? QLatin1Char(c) : QLatin1Char('?');
    return text.simplified();
}
