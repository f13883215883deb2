// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaPlayer.h"

// Hands beep requests on to an output that may be null: playing then throws, while available()
// just answers false.
TMediaPlayer::TMediaPlayer(std::unique_ptr<SoundOutput> output, QWidget* parent)
    : QWidget(parent), m_output(std::move(output)) {
    setObjectName(QStringLiteral("MediaPlayer1"));
    setGeometry(104, 416, 253, 30);
    setEnabled(false);
    setVisible(false);
}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::prepare(const QString& fileName) {
    // Silent without an output: the start-up calls this unconditionally and asks available()
    // later, to report the loss once.
    if (m_output)
        m_output->prepare(fileName);
}

void TMediaPlayer::play(const QString& fileName, CounterValue due) {
    if (!m_output)
        throw EMCIDeviceError("No sound output is available, so the beep cannot be played.");
    m_output->play(fileName, due);
}

bool TMediaPlayer::available() const {
    return m_output && m_output->available();
}
