// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// File names as the kernel has them are bytes, in no particular encoding. These
// carry them through a QString without loss: valid UTF-8 is decoded as usual
// (exactly as QFile::decodeName does), and each byte that is not part of valid
// UTF-8 becomes the lone surrogate U+DC80 + (byte - 0x80), which encodeFileName
// turns back into that byte. A folder named in Latin-1, say, then still opens.
QString decodeFileName(const QByteArray& bytes);
QByteArray encodeFileName(const QString& name);
