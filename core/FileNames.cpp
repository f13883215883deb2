// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileNames.h"

namespace {

constexpr char16_t EscapeBase = 0xDC00;

// The length of the UTF-8 sequence a lead byte announces; 0 for a byte that
// cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

} // namespace

QString decodeFileName(const QByteArray& bytes) {
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const int length = sequenceLength(lead);
        if (length > 0 && at + length <= bytes.size()) {
            // Qt rejects overlong forms, surrogates and code points past
            // U+10FFFF; whatever it cannot give back byte for byte is escaped.
            const QByteArray sequence = bytes.mid(at, length);
            const QString decoded = QString::fromUtf8(sequence);
            if (decoded.toUtf8() == sequence) {
                name += decoded;
                at += length;
                continue;
            }
        }
        name += QChar(static_cast<char16_t>(EscapeBase + lead));
        ++at;
    }
    return name;
}

QByteArray encodeFileName(const QString& name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        bytes += QStringView(name).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype at = 0; at < name.size(); ++at) {
        const char16_t unit = name[at].unicode();
        const bool paired = at > 0 && name[at - 1].isHighSurrogate();
        if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF && !paired) {
            flushRun(at);
            bytes += static_cast<char>(unit - EscapeBase);
            runStart = at + 1;
        }
    }
    flushRun(name.size());
    return bytes;
}
