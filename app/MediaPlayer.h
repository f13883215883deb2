// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SoundOutput.h"

#include <QWidget>

#include <memory>

// The window's invisible, disabled player control. It owns the sound output for
// the life of the program, so the output stream is open before any beep is due.
class TMediaPlayer : public QWidget {
    Q_OBJECT
public:
    TMediaPlayer(std::unique_ptr<SoundOutput> output, QWidget* parent);
    ~TMediaPlayer() override;

    // Names the file that later plays use, so it is read ahead of the first one.
    void prepare(const QString& fileName);

    // Plays the file from its beginning at the counter value due; throws
    // EMCIDeviceError when it cannot.
    void play(const QString& fileName, CounterValue due);

    // False when no beep can be heard: no output, or no sound server.
    bool available() const;

    SoundOutput* output() const { return m_output.get(); }

private:
    std::unique_ptr<SoundOutput> m_output;
};
