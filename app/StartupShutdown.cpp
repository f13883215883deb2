// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up and shutdown sequences of the main window.
#include "TForm1.h"

#include "LastLogNote.h"
#include "ProgramFiles.h"

#include <QMessageBox>

#include <exception>

namespace {

// Modal: the start-up waits here, however the user closes it.
void showPrecisionWarning(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("PrecisionWarning"));
    box.exec();
}

} // namespace

void TForm1::FormActivate() {
    // Run once, and counted as run from here on: closing the clock warning
    // activates the window again while the sequence is still running.
    if (m_startupRun)
        return;
    m_startupRun = true;

    // Every other handler relies on the clock, the picture, the schedule and
    // the flags, so a log that cannot be opened or written does not stop the
    // start-up: its first error is held and reported once the sequence is done.
    std::exception_ptr logError;
    const auto logStep = [&logError](auto&& step) {
        try {
            step();
        } catch (const EInOutError&) {
            if (!logError)
                logError = std::current_exception();
        }
    };

    ProgramFolder = programFolderOf(m_executablePath);
    // Decoded now, off this thread, so that no beep waits for the file.
    MediaPlayer1->prepare(beepPath());
    logStep([this] {
        LogFile.open(ProgramFolder + QStringLiteral("test.txt"), logFallbackFolder(),
                     keptLogFolder());
    });
    // The report reads this run's log by default, wherever it went.
    if (LogFile.isOpen())
        noteLastLog(logFallbackFolder(), LogFile.path());
    if (m_events)
        m_events->logOpened(LogFile.isOpen() ? LogFile.path() : QString());
    Clock.query();
    logStep([this] {
        LogFile.writeHeader(Clock.PrecisionTimerOK, Clock.CounterFrequency, Clock.OneUs);
    });
    if (Clock.warningDue())
        showPrecisionWarning(this, Clock.warningText());
    logStep([this] { LogFile.writeMarker(); });
    CreateOffscreenBitmap();
    StageInterval.fill();
    PaintCornerSquare(PaintBox1->canvas());
    FillOffscreenWhite(*OffscreenBitmap);
    BeepTestState.TestRunning = false;
    BeepTestState.TestPaused = false;

    // Said once, before any test, rather than first at the start's beep.
    if (!MediaPlayer1->available())
        showSoundLost(NoSoundOutputText);
    if (!LogFile.notice().empty())
        m_errorBox->show(QString::fromLocal8Bit(LogFile.notice()));
    if (logError)
        std::rethrow_exception(logError);
}

void TForm1::showAtStart() {
    // A second copy started from the same folder finds the log locked. It
    // still runs, but its window steps aside so that it does not hide the
    // first one exactly.
    const QString logName = QStringLiteral("test.txt");
    const QString fallback = logFallbackFolder();
    m_cascaded =
        RunLog::heldByAnother(programFolderOf(m_executablePath) + logName) ||
        (!fallback.isEmpty() && RunLog::heldByAnother(fallback + QLatin1Char('/') + logName));
    if (!m_cascaded) {
        showMaximized();
        return;
    }
    placeRestored();
    show();
}

void TForm1::FormClose() {
    // A running or paused test stops here, and the animation with it, before
    // the picture it might draw from is released.
    BeepTestState.TestRunning = false;
    BeepTimer->setEnabled(false);
    MinuteTimer->setEnabled(false);
    GfxTimer->setEnabled(false);
    m_soundWatch->setEnabled(false);
    Animation.afterHandler();
    FreeOffscreenBitmap();
    LogFile.close();
}
