// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AnimationLoop.h"
#include "BeepTestState.h"
#include "Bitmap.h"
#include "ErrorBox.h"
#include "IdleInhibition.h"
#include "MediaPlayer.h"
#include "PaintBox.h"
#include "PrecisionClock.h"
#include "RunLog.h"
#include "RunnerFigure.h"
#include "StageInterval.h"
#include "TestControl.h"
#include "TimeBase.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

// The main window. It owns every control, timer and piece of shared state for
// the life of the process, and binds each event to its handler by name.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int RestoredWidth = 975;
    static constexpr int RestoredHeight = 544;
    static constexpr int StartupFallbackMs = 500;
    // How far a second copy's window is moved from where the first one's opens.
    static constexpr int CascadeOffset = 48;
    static inline const QString NoSoundOutputText =
        QStringLiteral("No sound output is available: the test will run without beeps");
    static inline const QString ScreenMayBlankText = QStringLiteral(
        "Nothing keeps the screen on during the test (no screen saver service, desktop portal "
        "or window system took the request), so the screen may blank while the group runs. To "
        "prevent it, turn off screen blanking in the desktop's power settings before a test");
    static inline const QString PausedForSleepText = QStringLiteral(
        "The test was paused because the computer went to sleep, and the time asleep cannot be "
        "counted. Press > to resume: the interrupted shuttle starts again");
    // How often a "no sound" box looks whether sound has come back.
    static constexpr int SoundWatchMs = 500;

    TForm1(TimeBase& time, std::unique_ptr<SoundOutput> sound, QString executablePath,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls.
    TPaintBox* PaintBox1;
    QLabel* Image1;
    QPushButton* StartGymTest;
    QPushButton* PausePlay;
    TMediaPlayer* MediaPlayer1;

    // Timers.
    std::unique_ptr<IntervalTimer> BeepTimer;
    std::unique_ptr<IntervalTimer> MinuteTimer;
    std::unique_ptr<IntervalTimer> GfxTimer;

    // Shared state.
    ::BeepTestState BeepTestState;
    StageIntervalTable StageInterval;
    PrecisionClock Clock;
    RunLog LogFile;
    QString ProgramFolder;
    std::unique_ptr<Bitmap> OffscreenBitmap;

    // The runner on PaintBox1, its animation and the test's handlers.
    RunnerFigure Runner;
    AnimationLoop Animation;
    TestControl Control;

    // Shows the window as the program starts: maximised, or at its restored
    // size and moved aside when another copy already runs from this folder.
    void showAtStart();
    bool cascaded() const { return m_cascaded; }

    // Event handlers, bound by name in the constructor.
    void FormActivate();
    void FormClose();
    void StartGymTestClick();
    void PausePlayClick();
    void BeepTimerTimer();
    void MinuteTimerTimer();
    void GfxTimerTimer();
    void PaintBox1MouseDown();

    // The off-screen picture: created at start-up, released at the close.
    void CreateOffscreenBitmap();
    void FreeOffscreenBitmap();

    // Plays beep.wav from the program's folder so that it sounds at the given
    // counter value; throws EMCIDeviceError when it cannot.
    void PlayBeep(CounterValue due);
    QString beepPath() const { return ProgramFolder + QStringLiteral("beep.wav"); }

    // Who follows the test beside the window (the session bus); none by default.
    void setTestEvents(TestEvents* events);

    ErrorBox& errorBox() { return *m_errorBox; }
    TimeBase& timeBase() { return m_time; }

    // Shows an error in the error box. A beep that could not be played for want
    // of an output is shown as sound lost: that box closes when sound is back.
    void reportError(const std::exception& error);

    // Runs a handler the way the event loop does: an exception that escapes it
    // ends that handler only and is shown in the error box.
    void dispatch(const std::function<void()>& handler);
    void dispatch(void (TForm1::*handler)()) {
        dispatch([this, handler] { (this->*handler)(); });
    }

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TimeBase& m_time;
    QString m_executablePath;
    ErrorBox* m_errorBox;
    TestEvents* m_events = nullptr;
    void placeRestored();

    void showSoundLost(const QString& message);
    void SoundWatchTimer();

    bool m_startupRun = false;
    bool m_restoredPlaced = false;
    bool m_cascaded = false;

    // Ticks while a "no sound" box is open.
    std::unique_ptr<IntervalTimer> m_soundWatch;
    // The test was paused because the machine went to sleep.
    bool m_pausedForSleep = false;

    // Held while a test is in progress, paused or not, so that neither the
    // screen nor the machine goes idle in front of the group.
    IdleInhibition m_awake;
};
