// SPDX-License-Identifier: GPL-3.0-or-later
#include "TForm1.h"

#include "FontCell.h"
#include "Logo.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <utility>

namespace {

QPushButton* makeButton(const QString& name, const QString& caption, const QRect& geometry,
                        QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

} // namespace

// The controls and timers are made first, in the member list, because the
// runner, the animation and the test control hold on to them.
TForm1::TForm1(TimeBase& time, std::unique_ptr<SoundOutput> sound, QString executablePath,
               QWidget* parent)
    : QWidget(parent), PaintBox1(new TPaintBox(this)), Image1(new QLabel(this)),
      StartGymTest(makeButton(QStringLiteral("StartGymTest"), QStringLiteral("StartGymTest"),
                              QRect(176, 32, 97, 41), this)),
      PausePlay(makeButton(QStringLiteral("PausePlay"), QStringLiteral("| |"),
                           QRect(280, 32, 41, 41), this)),
      MediaPlayer1(new TMediaPlayer(std::move(sound), this)), BeepTimer(time.createIntervalTimer()),
      MinuteTimer(time.createIntervalTimer()), GfxTimer(time.createIntervalTimer()), Clock(time),
      Runner(PaintBox1->canvas(), BeepTestState, StageInterval),
      Animation({BeepTestState, StageInterval, Clock, *GfxTimer, Runner, time}),
      Control({BeepTestState, StageInterval, *BeepTimer, *MinuteTimer, *GfxTimer,
               [this](const QString& caption) { StartGymTest->setText(caption); },
               [this](const QString& caption) { PausePlay->setText(caption); }, Clock, LogFile,
               OffscreenBitmap, PaintBox1->canvas(), Runner, Animation,
               [this](CounterValue due) { PlayBeep(due); },
               [this](const std::exception& error) { reportError(error); }}),
      m_time(time), m_executablePath(std::move(executablePath)), m_errorBox(new ErrorBox(this)),
      m_soundWatch(time.createIntervalTimer()),
      m_awake(ApplicationTitle, QStringLiteral("A fitness test is running"),
              [this] { return windowHandle(); }) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(fontForCellHeight(QStringLiteral("MS Sans Serif"), 11));
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);
    setAutoFillBackground(true);

    placeRestored();

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(8, 8, 153, 89);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(makeLogo());
    QFont bold = font();
    bold.setBold(true);
    StartGymTest->setFont(bold);
    PausePlay->setFont(bold);
    PausePlay->setToolTip(QStringLiteral("Pause Beep Test"));
    setTabOrder(StartGymTest, PausePlay);

    BeepTimer->setInterval(1000);
    MinuteTimer->setInterval(60000);
    GfxTimer->setInterval(1000);

    connect(StartGymTest, &QPushButton::clicked, this,
            [this] { dispatch(&TForm1::StartGymTestClick); });
    connect(PausePlay, &QPushButton::clicked, this, [this] { dispatch(&TForm1::PausePlayClick); });
    connect(PaintBox1, &TPaintBox::mouseDown, this,
            [this] { dispatch(&TForm1::PaintBox1MouseDown); });
    BeepTimer->onTick = [this] { dispatch(&TForm1::BeepTimerTimer); };
    MinuteTimer->onTick = [this] { dispatch(&TForm1::MinuteTimerTimer); };
    GfxTimer->onTick = [this] { dispatch(&TForm1::GfxTimerTimer); };
    m_soundWatch->setInterval(SoundWatchMs);
    m_soundWatch->onTick = [this] { dispatch(&TForm1::SoundWatchTimer); };

    // Once per run, not at every start: the desktop will not change its mind.
    m_awake.onScreenUnguarded = [this] { m_errorBox->show(ScreenMayBlankText); };
    // The monotonic clock stops while the machine sleeps, so a shuttle timed
    // across a sleep would look perfect in the log; paused as the button does.
    m_awake.sleepWatch().onSleep = [this] {
        if (BeepTestState.TestRunning && !BeepTestState.TestPaused) {
            dispatch(&TForm1::PausePlayClick);
            m_pausedForSleep = BeepTestState.TestPaused;
        }
    };
    m_awake.sleepWatch().onWake = [this] {
        if (std::exchange(m_pausedForSleep, false))
            m_errorBox->show(PausedForSleepText);
    };
}

TForm1::~TForm1() = default;

void TForm1::setTestEvents(TestEvents* events) {
    m_events = events;
    Control.setEvents(events);
}

void TForm1::reportError(const std::exception& error) {
    const QString message = QString::fromLocal8Bit(error.what());
    if (dynamic_cast<const EMCIDeviceError*>(&error) && !MediaPlayer1->available())
        showSoundLost(message);
    else
        m_errorBox->show(message);
}

void TForm1::showSoundLost(const QString& message) {
    m_errorBox->show(message, ErrorBox::Topic::SoundLost);
    m_soundWatch->setEnabled(true);
}

void TForm1::SoundWatchTimer() {
    if (MediaPlayer1->available())
        m_errorBox->closeAll(ErrorBox::Topic::SoundLost);
    if (m_errorBox->openCount(ErrorBox::Topic::SoundLost) == 0)
        m_soundWatch->setEnabled(false);
}

void TForm1::dispatch(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        reportError(error);
    }
    // Every change of the test's state comes through here.
    m_awake.setHeld(BeepTestState.TestRunning);
}

void TForm1::placeRestored() {
    // The outer size is 975 x 544, frame included; the frame is only known once
    // the window system has shown the window, so this runs again then.
    const QMargins frame(geometry().left() - frameGeometry().left(),
                         geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    QRect outer(0, 0, RestoredWidth, RestoredHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        outer.moveCenter(screen->availableGeometry().center());
    if (m_cascaded)
        outer.translate(CascadeOffset, CascadeOffset);
    setGeometry(outer.marginsRemoved(frame));
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !m_restoredPlaced &&
        windowState() == Qt::WindowNoState && isVisible()) {
        m_restoredPlaced = true;
        placeRestored();
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        dispatch(&TForm1::FormActivate);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Some window systems (a bare X server without a window manager) never
    // activate the window; the start-up must not wait for that forever. The
    // delay lets a window manager maximise the window first, since the
    // off-screen picture takes the window's size at start-up.
    QTimer::singleShot(StartupFallbackMs, this, [this] {
        if (isVisible())
            dispatch(&TForm1::FormActivate);
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    const QList<QMessageBox*> openBefore = findChildren<QMessageBox*>(QStringLiteral("ErrorBox"));
    dispatch(&TForm1::FormClose);
    // The program ends with this window, so an error of the shutdown itself
    // (the log failing to close) is read first, in a box shown again as modal;
    // the window closes all the same.
    for (QMessageBox* box : findChildren<QMessageBox*>(QStringLiteral("ErrorBox")))
        if (!openBefore.contains(box) && box->isVisible()) {
            box->hide();
            box->exec();
        }
    event->accept();
}

void TForm1::StartGymTestClick() {
    Control.StartGymTestClick();
}
void TForm1::PausePlayClick() {
    Control.PausePlayClick();
}
void TForm1::BeepTimerTimer() {
    Control.BeepTimerTimer();
}
void TForm1::MinuteTimerTimer() {
    Control.MinuteTimerTimer();
}
void TForm1::GfxTimerTimer() {
    Animation.kick();
}

void TForm1::CreateOffscreenBitmap() {
    OffscreenBitmap = ::CreateOffscreenBitmap(frameGeometry().size());
}

void TForm1::FreeOffscreenBitmap() {
    ::FreeOffscreenBitmap(OffscreenBitmap);
}

void TForm1::PlayBeep(CounterValue due) {
    MediaPlayer1->play(beepPath(), due);
}

// A press on the drawing surface is deliberately ignored.
void TForm1::PaintBox1MouseDown() {}
