// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FakeSoundOutput.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// The whole main window on virtual time with a recording sound output, started
// up in a folder of its own.
struct ControlFixture : ::testing::Test {
    static constexpr std::int64_t Ms = 1'000'000;

    // Members are destroyed in reverse order, so the form goes before the clock and the folder it
    // was given.
    QTemporaryDir dir;
    VirtualTimeBase time{1'000'000'000};
    // Not owned: SetUp hands the object over to the form, so use this only while the form lives.
    FakeSoundOutput* sound = nullptr;
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto output = std::make_unique<FakeSoundOutput>();
        // Taken before the move below, which leaves output empty.
        sound = output.get();
        form = std::make_unique<TForm1>(time, std::move(output), dir.filePath("beeptest"));
        form->FormActivate();
    }
    void TearDown() override {
        // Message boxes are top-level widgets, so one left open could be counted by
        // openErrorBoxes() in a later test. The loop walks a returned list, which closing a widget
        // does not change.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
        form.reset();
    }

    BeepTestState& state() { return form->BeepTestState; }
    void startStop() { form->StartGymTest->click(); }
    void pausePlay() { form->PausePlay->click(); }
    void runMs(std::int64_t ms) { time.advanceMs(ms); }

    // The log's records after the header and marker, one string per line.
    QStringList logLines() const {
        QFile file(dir.filePath("test.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        // The search is on raw bytes; the marker is 9 bytes long with its CR LF, hence the 9
        // skipped below.
        const qsizetype marker = bytes.indexOf("TEK I/O\r\n");
        if (marker < 0)
            return {};
        QStringList lines =
            QString::fromLatin1(bytes.mid(marker + 9)).split(QStringLiteral("\r\n"));
        // Text ending in CR LF splits with an empty last piece: "a\r\nb\r\n" gives a, b and "".
        // With nothing after the marker, that piece is the only one and the result is empty.
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

    int openErrorBoxes() const {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                ++count;
        return count;
    }
};
