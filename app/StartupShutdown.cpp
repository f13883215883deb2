// The start-up and shutdown sequences of the main window.
#include "TForm1.h"

#include <QFileInfo>
#include <QMessageBox>

#include <exception>

namespace {

// The folder of the executable, never the working directory: both of the
// program's files lie beside it.
QString folderOf(const QString& executablePath) {
    QString folder = QFileInfo(executablePath).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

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

    ProgramFolder = folderOf(m_executablePath);
    // Decoded now, off this thread, so that no beep waits for the file.
    MediaPlayer1->prepare(beepPath());
    logStep([this] { LogFile.open(ProgramFolder + QStringLiteral("test.txt")); });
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

    if (logError)
        std::rethrow_exception(logError);
}

void TForm1::FormClose() {
    // A running or paused test stops here, and the animation with it, before
    // the picture it might draw from is released.
    BeepTestState.TestRunning = false;
    BeepTimer->setEnabled(false);
    MinuteTimer->setEnabled(false);
    GfxTimer->setEnabled(false);
    Animation.afterHandler();
    FreeOffscreenBitmap();
    LogFile.close();
}
