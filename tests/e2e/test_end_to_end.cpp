// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a user runs it: under X with a window manager, playing to
// a real sound server. A test is started, paused, resumed and stopped with the
// mouse, the window is closed with a close request, and what the program left
// behind is checked: the log beside it, the beeps on the sound server and the
// picture on the screen.
#include "LogFiles.h"
#include "PipeWireRecorder.h"
#include "PrivateBus.h"
#ifdef BEEPTEST_RESULTS
#include "ResultsDatabase.h"
#include "Scoreboard.h"
#include "StageInterval.h"
#endif

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <numbers>
#include <optional>

// After Qt's headers: Xlib's macros clash with Qt's names.
#include <sndfile.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

using namespace std::chrono_literals;

namespace {

constexpr int Rate = 44100;

// PaintBox1's place in the window's client area, and the runner's lane.
constexpr QPoint PaintBoxOrigin(8, 104);
constexpr int LaneTop = 250;
constexpr int LaneBottom = 350;

// The X server's screen saver set to come on after a few seconds without input,
// and the server's own settings put back at the end.
class QuickScreenSaver {
public:
    explicit QuickScreenSaver(int timeoutSeconds) : m_display(XOpenDisplay(nullptr)) {
        if (!m_display)
            return;
        XGetScreenSaver(m_display, &m_timeout, &m_interval, &m_blanking, &m_exposures);
        XSetScreenSaver(m_display, timeoutSeconds, timeoutSeconds, DefaultBlanking,
                        DefaultExposures);
        // A run before this one on the same display (a retried test) leaves the
        // saver on: start from off with a fresh timeout.
        XForceScreenSaver(m_display, ScreenSaverReset);
        XSync(m_display, False);
    }
    ~QuickScreenSaver() {
        if (!m_display)
            return;
        XSetScreenSaver(m_display, m_timeout, m_interval, m_blanking, m_exposures);
        XCloseDisplay(m_display);
    }
    QuickScreenSaver(const QuickScreenSaver&) = delete;
    QuickScreenSaver& operator=(const QuickScreenSaver&) = delete;

    // ScreenSaverOn, ScreenSaverOff or ScreenSaverDisabled; -1 when unknown.
    int state() const {
        XScreenSaverInfo info{};
        return m_display && XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), &info)
                   ? info.state
                   : -1;
    }

private:
    Display* m_display;
    int m_timeout = 0;
    int m_interval = 0;
    int m_blanking = 0;
    int m_exposures = 0;
};

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs a tool to its end; its standard output, or nothing when it failed.
std::optional<QString> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The visible top-level window with exactly this title, if there is one.
std::optional<QString> findWindow(const QString& title) {
    const auto ids = run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
    if (!ids || ids->isEmpty())
        return std::nullopt;
    return ids->split(QLatin1Char('\n')).front();
}

// Where the window's client area lies on the screen. xwininfo reports it
// exactly; xdotool's geometry counts the frame twice under a reparenting manager.
std::optional<QPoint> clientOrigin(const QString& window) {
    const auto info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info)
        return std::nullopt;
    const QRegularExpression x(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)"));
    const QRegularExpression y(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)"));
    const auto mx = x.match(*info);
    const auto my = y.match(*info);
    if (!mx.hasMatch() || !my.hasMatch())
        return std::nullopt;
    return QPoint(mx.captured(1).toInt(), my.captured(1).toInt());
}

// Clicks the middle of a button given by its place in the client area; returns
// the moment the click went out on the monotonic clock. A button acts on the
// release, which xdotool sends last, just before it ends.
double click(const QPoint& client, const QRect& button) {
    const QPoint at = client + button.center();
    const auto done = run(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(at.x()),
                           QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    const double released = monotonicSeconds();
    EXPECT_TRUE(done) << "xdotool could not click at " << at.x() << "," << at.y();
    return released;
}

void waitUntil(double monotonic) {
    const double left = monotonic - monotonicSeconds();
    if (left > 0)
        QTest::qWait(static_cast<int>(left * 1000));
}

// Loads a null sink of its own on the sound server for the program to play to,
// and unloads it at the end.
class PrivateSink {
public:
    PrivateSink() {
        name = QStringLiteral("beeptest_e2e_%1").arg(QCoreApplication::applicationPid());
        module = run(QStringLiteral("pactl"),
                     {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=") + name, QStringLiteral("rate=%1").arg(Rate),
                      QStringLiteral("norewinds=1")})
                     .value_or(QString());
    }
    ~PrivateSink() {
        if (!module.isEmpty())
            run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    QString name;
    QString module;
};

struct ShuttleLine {
    double seconds;
    int kicks;
    int x;
};

std::optional<ShuttleLine> parseShuttleLine(const QString& line) {
    static const QRegularExpression form(
        QStringLiteral("^  (\\d\\.\\d{14}E[+-]\\d{4}) (-?\\d+) (-?\\d+)$"));
    const auto match = form.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return ShuttleLine{match.captured(1).toDouble(), match.captured(2).toInt(),
                       match.captured(3).toInt()};
}

// The smallest rectangle holding the pixels of one colour in an area.
QRect boundsOf(const QImage& image, const QRect& area, QRgb colour, int* count) {
    QRect bounds;
    *count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) == colour) {
                bounds |= QRect(x, y, 1, 1);
                ++*count;
            }
    return bounds;
}

// The program alone in a folder with its beep, started from another folder
// under X, playing to the given sink.
struct ProgramUnderX {
    QTemporaryDir programFolder;
    QTemporaryDir workingFolder;
    QString program = programFolder.filePath(QStringLiteral("beeptest"));
    QString logPath = programFolder.filePath(QStringLiteral("test.txt"));
    QProcess process;
    std::optional<QString> window;
    std::optional<QPoint> client;

    // Copies and starts it; false when either fails.
    bool start(const QString& sink, const QProcessEnvironment& extra = {}) {
        if (!programFolder.isValid() || !workingFolder.isValid() ||
            !QFile::copy(QStringLiteral(BEEPTEST_EXECUTABLE), program) ||
            !QFile::copy(QStringLiteral(BEEPTEST_BEEP), programFolder.filePath("beep.wav")))
            return false;
        process.setWorkingDirectory(workingFolder.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("PULSE_SINK"), sink);
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, {});
        return process.waitForStarted(10000);
    }

    // Shown and started up: the window is mapped and the log has its marker.
    bool waitForStartup() {
        QElapsedTimer waited;
        waited.start();
        while ((!window || !fileBytes(logPath).ends_with(Marker)) && waited.elapsed() < 30000 &&
               process.state() == QProcess::Running) {
            QTest::qWait(50);
            if (!window)
                window = findWindow(QStringLiteral("Form1"));
        }
        if (window)
            client = clientOrigin(*window);
        return window && client && fileBytes(logPath).ends_with(Marker);
    }

    // A close request, as the window manager's close button makes it; whether
    // the program then ended by itself.
    bool close() {
        if (window)
            run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), *window});
        if (process.waitForFinished(30000))
            return true;
        process.kill();
        process.waitForFinished(10000);
        return false;
    }
};

// Each run needs X and a sound server with a null sink of its own; without X it
// is skipped. Some put the program on a session bus of their own too.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (scripts/test.sh starts one)";
        ASSERT_TRUE(run(QStringLiteral("pactl"), {QStringLiteral("info")}))
            << "no sound server is reachable (scripts/test.sh starts one)";
        sink.emplace();
        ASSERT_FALSE(sink->module.isEmpty()) << "could not load a null sink";
    }

    void startBus() {
        bus.emplace();
        ASSERT_TRUE(bus->running()) << "dbus-daemon did not start";
    }

    // The program on the sink, and on the bus once there is one, shown and
    // started up.
    void startProgram(QProcessEnvironment extra = {}) {
        if (bus)
            extra.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
        ASSERT_TRUE(beeptest.start(sink->name, extra))
            << beeptest.process.errorString().toStdString();
        ASSERT_TRUE(beeptest.waitForStartup())
            << "the window never showed or the start-up never finished";
    }

    std::optional<PrivateBus> bus;
    std::optional<PrivateSink> sink;
    ProgramUnderX beeptest;
};

} // namespace

// The program's beep (1 kHz, 250 ms, 5 ms raised-cosine fades) at each onset of
// a recording, as a mono WAV at 8 kHz, for beeptest-report to hear.
void writeHeardBeeps(const QString& path, const std::vector<std::int64_t>& onsets,
                     std::int64_t frames) {
    constexpr int WavRate = 8000;
    std::vector<float> samples(static_cast<std::size_t>(frames * WavRate / Rate + WavRate));
    for (const std::int64_t onset : onsets) {
        const std::int64_t start = onset * WavRate / Rate;
        for (int i = 0; i < WavRate / 4; ++i) {
            const double edge = std::min(i, WavRate / 4 - 1 - i);
            const double fade = 0.005 * WavRate;
            const double gain =
                edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade) : 1.0;
            const auto at = static_cast<std::size_t>(start + i);
            if (at < samples.size())
                samples[at] = static_cast<float>(
                    0.89 * gain * std::sin(2 * std::numbers::pi * 1000.0 * i / WavRate));
        }
    }
    SF_INFO info{};
    info.samplerate = WavRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

TEST_F(EndToEnd, ARunUnderXWithARealSoundServerKeepsTime) {
    for (const char* tool : {"xdotool", "xwininfo", "wmctrl", "import", "pactl", "parec"})
        ASSERT_TRUE(QProcess::execute(QStringLiteral("sh"),
                                      {QStringLiteral("-c"),
                                       QStringLiteral("command -v %1 >/dev/null").arg(tool)}) == 0)
            << tool << " is missing (scripts/install-deps.sh installs it)";

    const auto recording = recordMonitor(sink->name.toStdString(), Rate);
    MonitorRecording& recorder = *recording;
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(recorder.waitForFrames(Rate / 10, 10s)) << "the recording does not run";

    ASSERT_NO_FATAL_FAILURE(startProgram());
    const QString logPath = beeptest.logPath;
    const std::optional<QPoint>& client = beeptest.client;
    QTemporaryDir& workingFolder = beeptest.workingFolder;
    const QPoint paintBox = *client + PaintBoxOrigin;
    const QRect startGymTest(176, 32, 97, 41);
    const QRect pausePlay(280, 32, 41, 41);

    // The screen saver would come on 5 s after the start click; a running test
    // holds it off until the stop.
    QuickScreenSaver screenSaver(5);
    ASSERT_EQ(screenSaver.state(), ScreenSaverOff);

    // Start; look at the screen in the middle of the first shuttle.
    const double started = click(*client, startGymTest);
    waitUntil(started + 4.5);
    const QString shotPath = workingFolder.filePath(QStringLiteral("screen.png"));
    const double shotFrom = monotonicSeconds();
    const bool shot =
        run(QStringLiteral("import"), {QStringLiteral("-silent"), QStringLiteral("-window"),
                                       QStringLiteral("root"), shotPath})
            .has_value();
    const double shotTo = monotonicSeconds();

    // Pause after the beeps at 0, 9 and 18 s; resume 2 s later; stop a second
    // after the first beep that follows.
    EXPECT_TRUE(recorder.waitForOnsets(3, 30s));
    waitUntil(started + 19.5);
    EXPECT_EQ(screenSaver.state(), ScreenSaverOff) << "the screen saver came on during the test";
    waitUntil(started + 20.0);
    const double paused = click(*client, pausePlay);
    waitUntil(paused + 2.0);
    const double resumed = click(*client, pausePlay);
    EXPECT_TRUE(recorder.waitForOnsets(4, 20s)) << "no beep after the resume";
    waitUntil(monotonicSeconds() + 1.0);
    const double stopped = click(*client, startGymTest);
    waitUntil(stopped + 6.5);
    EXPECT_EQ(screenSaver.state(), ScreenSaverOn) << "the stop did not let the screen saver run";

    const bool errorBoxOpen = findWindow(QStringLiteral("Beep Test")).has_value();
    const bool ended = beeptest.close();
    recorder.stop();

    EXPECT_TRUE(ended) << "the program did not end on the close request";
    EXPECT_EQ(beeptest.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(beeptest.process.exitCode(), 0);
    EXPECT_FALSE(errorBoxOpen) << "an error box was showing";
    EXPECT_TRUE(QDir(workingFolder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries) ==
                QStringList{QStringLiteral("screen.png")})
        << "the program wrote into the folder it was started from";

    // The log beside the program: header, marker, the start's stage line, three
    // shuttles of 9.0 s (the third measured from the resume), the stop's stage line.
    // A shuttle is stamped when the window's thread handles its tick; on a loaded
    // machine under the sanitizers that can be a few ms after the beep's deadline,
    // so the bound here is for a wrong measurement (another tick, another length).
    double worstShuttleErrorSeconds = 0.0;
    {
        SCOPED_TRACE("test.txt");
        const std::string log = fileBytes(logPath);
        const std::string header = headerFor(1'000'000'000) + Marker;
        ASSERT_TRUE(log.starts_with(header)) << log;
        const QStringList lines = QString::fromStdString(log.substr(header.size()))
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 5) << log;
        EXPECT_EQ(lines[0], QStringLiteral("Stage 1   Interval 9.0"));
        const int expectedKicks[] = {1, 0, 1};
        const int expectedLane[] = {900, 100, 900};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(lines[1 + i].toStdString());
            const std::optional<ShuttleLine> shuttle = parseShuttleLine(lines[1 + i]);
            ASSERT_TRUE(shuttle);
            std::printf("shuttle %d logged: %.6f s\n", i + 1, shuttle->seconds);
            EXPECT_NEAR(shuttle->seconds, 9.0, 0.02);
            worstShuttleErrorSeconds =
                std::max(worstShuttleErrorSeconds, std::abs(shuttle->seconds - 9.0));
            EXPECT_EQ(shuttle->kicks, expectedKicks[i]);
            // The last frame of a shuttle is at most one frame's travel short of the line.
            EXPECT_NEAR(shuttle->x, expectedLane[i], 800 / 30 + 2);
        }
        EXPECT_EQ(lines[4], QStringLiteral("Stage 1   Interval 9.0"));
    }

    // The beeps as the sound server played them.
    {
        SCOPED_TRACE("recorded onsets");
        const std::vector<std::int64_t> onsets = recorder.onsets();
        ASSERT_EQ(onsets.size(), 4U) << "start, 9 s, 18 s and one after the resume";
        // The beeps follow the monotonic clock, the recording counts the null
        // sink's samples, and the sink's clock runs some 70 ppm fast: 0.6 ms in
        // 9 s. Beyond that the spacing is exact to a few samples.
        for (std::size_t i = 1; i < 3; ++i) {
            const double spacing = static_cast<double>(onsets[i] - onsets[i - 1]) / Rate;
            std::printf("beep %zu: %.5f s after the one before\n", i, spacing);
            EXPECT_NEAR(spacing, 9.0, 0.002) << "beep " << i;
        }
        // No beep at 27 s: the pause held the shuttle. The resume is put on the
        // recording's time line through the start's beep, which is due at the
        // counter reading the start click's handler takes, as the next beep is
        // due 9.0 s after the one the resume click's handler takes; both clicks
        // are timed alike, as xdotool ends. What is left: the start's handler
        // draws the banner before its reading (a few ms, more under the
        // sanitizers), the resume's reads at once, and the sink's clock gains
        // about 2 ms in 31 s. Any fault of the pause or resume is seconds off.
        const double predicted = static_cast<double>(onsets[0]) / Rate + (resumed - started) + 9.0;
        const double actual = static_cast<double>(onsets[3]) / Rate;
        std::printf("first beep after the resume: %+.1f ms against 9.0 s after the resume click\n",
                    (actual - predicted) * 1000);
        EXPECT_NEAR(actual, predicted, 0.05)
            << "the first beep after the resume is " << (actual - predicted) * 1000
            << " ms off 9.0 s after it";
        EXPECT_GT(static_cast<double>(onsets[3] - onsets[2]) / Rate, 9.0 + 2.0);
    }

    // The report on this run: the log alone cannot show the pause (stage 1 was
    // stopped before it could run long); the beeps heard do. They are written
    // here as a recording of the program's beep at the onsets found.
    {
        SCOPED_TRACE("beeptest-report");
        const QString wav = workingFolder.filePath(QStringLiteral("heard.wav"));
        writeHeardBeeps(wav, recorder.onsets(), recorder.frames());
        const auto report = [&](const QStringList& arguments, QString* out) {
            QProcess process;
            process.start(QStringLiteral(BEEPTEST_REPORT), arguments);
            EXPECT_TRUE(process.waitForFinished(60000));
            *out = QString::fromUtf8(process.readAllStandardOutput());
            std::printf("%s", out->toUtf8().constData());
            return process.exitCode();
        };
        // The verdict follows the log: a shuttle stamped more than 1 ms off (how
        // late the window's thread was, which bench_program measures) fails the
        // run, and a failed schedule outranks the heard pause.
        const bool offSchedule = worstShuttleErrorSeconds > 0.001;
        if (offSchedule)
            std::printf("a shuttle is logged %.3f ms off 9.0 s: the report must fail it\n",
                        worstShuttleErrorSeconds * 1000);
        QString out;
        EXPECT_EQ(report({logPath}, &out), offSchedule ? 3 : 0);
        EXPECT_TRUE(out.contains(QStringLiteral("Test 1: STOPPED at stage 1, shuttle 3\n")));
        EXPECT_EQ(out.contains(QStringLiteral("  FAIL: ")), offSchedule);
        EXPECT_EQ(report({logPath, QStringLiteral("--audio"), wav}, &out), offSchedule ? 3 : 4);
        EXPECT_TRUE(out.contains(QStringLiteral(
            "Test 1: STOPPED at stage 1, shuttle 3\n  INTERRUPTED: the recording holds a pause in "
            "stage 1, shuttle 3")));
        EXPECT_TRUE(out.contains(QStringLiteral("\n  ON TIME: "))) << "the beeps heard";
    }

    // The screen in the middle of the first shuttle, relative to PaintBox1.
    {
        SCOPED_TRACE("screenshot");
        ASSERT_TRUE(shot) << "import could not take a screenshot";
        QImage screen;
        ASSERT_TRUE(screen.load(shotPath));

        screen = screen.convertToFormat(QImage::Format_RGB32);
        const auto at = [&](int x, int y) { return screen.pixel(paintBox + QPoint(x, y)); };
        const QRgb black = qRgb(0, 0, 0);
        const QRgb blue = qRgb(0, 0, 255);
        const QRgb white = qRgb(255, 255, 255);
        ASSERT_TRUE(screen.rect().contains(QRect(paintBox, QSize(1009, 561))));

        // "Stage 1" in blue, its cells starting at (170, 30), 200 pixels high.
        int bluePixels = 0;
        const QRect banner =
            boundsOf(screen, QRect(paintBox + QPoint(0, 20), QSize(1009, 230)), blue, &bluePixels);
        EXPECT_GT(bluePixels, 2000);
        EXPECT_GE(banner.left() - paintBox.x(), 170);
        EXPECT_GE(banner.top() - paintBox.y(), 30);
        EXPECT_LT(banner.bottom() - paintBox.y(), 230);
        EXPECT_GT(banner.width(), 300);

        // The lane lines at x = 100 and 900, from y = 250 to 350, and nothing
        // above or below them.
        for (const int laneX : {100, 900}) {
            SCOPED_TRACE(laneX);
            int gaps = 0;
            for (int y = LaneTop + 2; y <= LaneBottom - 2; ++y)
                if (at(laneX - 1, y) != black && at(laneX, y) != black && at(laneX + 1, y) != black)
                    ++gaps;
            EXPECT_EQ(gaps, 0);
            for (const int y : {LaneTop - 6, LaneBottom + 6})
                for (int x = laneX - 3; x <= laneX + 3; ++x)
                    EXPECT_EQ(at(x, y), white) << x << "," << y;
        }

        // A black figure between them, where the time since the start puts it:
        // x = 100 + 800 × t / 9.0, up to one frame behind, and 46 pixels either side.
        int blackPixels = 0;
        const QRect figure = boundsOf(
            screen,
            QRect(paintBox + QPoint(104, LaneTop - 10), QSize(793, LaneBottom - LaneTop + 20)),
            black, &blackPixels);
        EXPECT_GT(blackPixels, 100);
        const auto xAt = [](double seconds) { return 100 + 800 * seconds / 9.0; };
        EXPECT_GE(figure.left() - paintBox.x(), xAt(shotFrom - started) - 800 / 30 - 46 - 4);
        EXPECT_LE(figure.right() - paintBox.x(), xAt(shotTo - started) + 46 + 4);
        EXPECT_LE(figure.width(), 2 * 46 + 8);
        EXPECT_LE(figure.height(), 104 + 8);
    }
}

namespace {

// beeptest-events on the test's bus: the lines it has printed so far.
class Listener {
public:
    explicit Listener(const QProcessEnvironment& environment) {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(BEEPTEST_EVENTS), {});
    }
    ~Listener() {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    QStringList lines() {
        m_text += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits for a line that starts with prefix.
    bool waitFor(const QString& prefix, int ms) {
        return QTest::qWaitFor(
            [&] {
                const QStringList now = lines();
                return std::any_of(now.begin(), now.end(),
                                   [&](const QString& line) { return line.startsWith(prefix); });
            },
            ms);
    }

private:
    QProcess m_process;
    QString m_text;
};

} // namespace

TEST_F(EndToEnd, AListenerOnTheSessionBusFollowsTheTestAsTheLogHasIt) {
    ASSERT_NO_FATAL_FAILURE(startBus());
    QProcessEnvironment onTheBus = QProcessEnvironment::systemEnvironment();
    onTheBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    Listener listener(onTheBus);
    ASSERT_TRUE(listener.waitFor(QStringLiteral("Listening"), 10000));

    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(listener.waitFor(QStringLiteral("Properties "), 10000))
        << "the program never took its name on the bus";
    const QRect startGymTest(176, 32, 97, 41);
    const QRect pausePlay(280, 32, 41, 41);

    // Two shuttles, a pause, a resume, shuttles up to the minute tick (60 s
    // after the resume, which restarts the stage's minute) and a stop.
    const double started = click(*beeptest.client, startGymTest);
    waitUntil(started + 19.5);
    const double paused = click(*beeptest.client, pausePlay);
    waitUntil(paused + 2.0);
    click(*beeptest.client, pausePlay);
    EXPECT_TRUE(listener.waitFor(QStringLiteral("StageAnnounced"), 75000));
    waitUntil(monotonicSeconds() + 0.5);
    click(*beeptest.client, startGymTest);
    EXPECT_TRUE(listener.waitFor(QStringLiteral("Stopped"), 10000));

    // Where the stopped test stands, as a program joining now reads it.
    QDBusMessage getAll = QDBusMessage::createMethodCall(
        QStringLiteral("org.beeptest.BeepTest"), QStringLiteral("/org/beeptest/BeepTest/Test"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    getAll << QStringLiteral("org.beeptest.Test1");
    const QDBusReply<QVariantMap> properties = bus->connection().call(getAll);
    ASSERT_TRUE(properties.isValid()) << properties.error().message().toStdString();
    EXPECT_EQ(properties.value().value(QStringLiteral("LogPath")).toString(), beeptest.logPath);
    EXPECT_EQ(properties.value().value(QStringLiteral("Running")), false);
    EXPECT_EQ(properties.value().value(QStringLiteral("ShuttlesInTest")), 8);
    EXPECT_TRUE(beeptest.close()) << "the program did not end on the close request";

    QStringList told;
    for (const QString& line : listener.lines())
        if (!line.startsWith(QStringLiteral("Properties ")) && line != QStringLiteral("Listening"))
            told.append(line);

    // The log's shuttles, in the order the listener heard of them.
    std::vector<double> logged;
    for (const QString& line : QString::fromStdString(fileBytes(beeptest.logPath))
                                   .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        if (const auto shuttle = parseShuttleLine(line))
            logged.push_back(shuttle->seconds);
    ASSERT_EQ(logged.size(), 8U) << "beeps at 9 and 18 s, then six from the resume to the minute";

    QStringList names;
    for (const QString& line : told)
        names.append(line.section(QLatin1Char(' '), 0, 0));
    QStringList expected{QStringLiteral("Started"), QStringLiteral("ShuttleEnded"),
                         QStringLiteral("ShuttleEnded"), QStringLiteral("Paused"),
                         QStringLiteral("Resumed")};
    for (int i = 0; i < 6; ++i)
        expected.append(QStringLiteral("ShuttleEnded"));
    expected.append({QStringLiteral("StageAnnounced"), QStringLiteral("Stopped")});
    ASSERT_EQ(names, expected) << told.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(told.front(), QStringLiteral("Started 1"));
    EXPECT_EQ(told[11], QStringLiteral("StageAnnounced 2"));

    std::vector<qint64> dues;
    for (const QString& line : told) {
        if (!line.startsWith(QStringLiteral("ShuttleEnded ")))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '));
        ASSERT_EQ(fields.size(), 6);
        const auto k = static_cast<int>(dues.size()) + 1;
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(fields[1].toInt(), 1) << "every shuttle ran at stage 1's pace";
        EXPECT_EQ(fields[2].toInt(), k);
        EXPECT_EQ(fields[3].toInt(), k);
        EXPECT_NEAR(fields[5].toDouble(), logged[static_cast<std::size_t>(k - 1)], 1e-12)
            << "the log line's value";
        dues.push_back(fields[4].toLongLong());
    }
    // Beeps with no pause between them lie one shuttle apart on the schedule.
    for (const std::size_t k : {1U, 3U, 4U, 5U, 6U, 7U})
        EXPECT_NEAR(static_cast<double>(dues[k] - dues[k - 1]), 9e9, 1000) << "shuttle " << k + 1;
    EXPECT_GT(dues[2] - dues[1], 9'000'000'000LL + 1'000'000'000LL) << "the pause";
}

#ifdef BEEPTEST_RESULTS
namespace {

// The pupils' tiles in a picture of the results window: the areas of their
// resting colour at least a finger wide and high, left to right, top to bottom.
std::vector<QRect> tilesIn(const QImage& picture) {
    const QRgb tile = qRgb(0xf4, 0xf4, 0xf4);
    std::vector<bool> seen(static_cast<std::size_t>(picture.width() * picture.height()));
    std::vector<QRect> tiles;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const auto at = static_cast<std::size_t>(y * picture.width() + x);
            if (seen[at] || picture.pixel(x, y) != tile)
                continue;
            QRect bounds;
            std::vector<QPoint> todo{{x, y}};
            seen[at] = true;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                bounds |= QRect(p, QSize(1, 1));
                for (const QPoint next :
                     {p + QPoint(1, 0), p - QPoint(1, 0), p + QPoint(0, 1), p - QPoint(0, 1)}) {
                    if (!picture.rect().contains(next))
                        continue;
                    const auto n = static_cast<std::size_t>(next.y() * picture.width() + next.x());
                    if (!seen[n] && picture.pixel(next) == tile) {
                        seen[n] = true;
                        todo.push_back(next);
                    }
                }
            }
            if (bounds.width() >= 48 && bounds.height() >= 48)
                tiles.push_back(bounds);
        }
    std::sort(tiles.begin(), tiles.end(), [](const QRect& a, const QRect& b) {
        return std::pair(a.top() / 8, a.left()) < std::pair(b.top() / 8, b.left());
    });
    return tiles;
}

QImage windowPicture(const QString& window, const QString& path) {
    run(QStringLiteral("import"),
        {QStringLiteral("-silent"), QStringLiteral("-window"), window, path});
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

void activate(const QString& window) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    QTest::qWait(300);
}

void keys(const QStringList& names) {
    run(QStringLiteral("xdotool"),
        QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")} +
            names);
}

// The shuttles credited to a pupil put out at a tap, from this test's own copy
// of the schedule: stage 1's beeps one shuttle time apart from the start; a tap
// in the first half of a shuttle has missed the beep just gone, one in the
// second half has reached it.
int creditedAt(double tapAfterStart, double shuttleSeconds) {
    const int gone = static_cast<int>(std::floor(tapAfterStart / shuttleSeconds));
    const double into = tapAfterStart - gone * shuttleSeconds;
    return into < shuttleSeconds / 2 ? std::max(0, gone - 1) : gone;
}

} // namespace

// The results program beside the real test window, both on a session bus of
// the test's own: pupils tapped out at chosen moments of a test, the results
// exported as CSV and compared with scores worked out here from the schedule,
// and the scoreboard on the screen with its letters at the asked size.
TEST_F(EndToEnd, TheResultsProgramScoresTapsAndShowsTheScoreboard) {
    ASSERT_NO_FATAL_FAILURE(startBus());

    // A class of four; the tiles come in the order of the names.
    QTemporaryDir data;
    const QString database = data.filePath(QStringLiteral("results.sqlite"));
    const QStringList names{QStringLiteral("Anna"), QStringLiteral("Ben"), QStringLiteral("Cara"),
                            QStringLiteral("Dev")};
    {
        ResultsDatabase created(database);
        const qint64 classId = created.addClass(QStringLiteral("7b"));
        QList<PupilRecord> pupils;
        for (const QString& name : names) {
            PupilRecord pupil;
            pupil.classId = classId;
            pupil.name = name;
            pupil.age = 12;
            pupils.append(pupil);
        }
        created.addPupils(pupils);
    }

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    ASSERT_NO_FATAL_FAILURE(startProgram(extra));

    QProcess results;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus->address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    results.setProcessEnvironment(environment);
    results.setWorkingDirectory(data.path());
    results.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    results.start(QStringLiteral(BEEPTEST_RESULTS), {QStringLiteral("--database"), database});
    ASSERT_TRUE(results.waitForStarted(10000));
    std::optional<QString> window;
    for (int i = 0; i < 200 && !window; ++i) {
        QTest::qWait(50);
        window = findWindow(QStringLiteral("Beep Test Results"));
    }
    ASSERT_TRUE(window) << "the results window never showed";
    activate(*window);
    const auto client = clientOrigin(*window);
    ASSERT_TRUE(client);

    // The class, from the class list at the top of the Test page.
    const QRect classChoice(53, 64, 809, 47);
    click(*client, classChoice);
    QTest::qWait(500);
    keys({QStringLiteral("Down"), QStringLiteral("Return")});
    QTest::qWait(1000);
    const std::vector<QRect> tiles =
        tilesIn(windowPicture(*window, data.filePath(QStringLiteral("tiles.png"))));
    ASSERT_EQ(tiles.size(), 4U) << "the class's tiles are not on the window";

    StageIntervalTable schedule;
    schedule.fill();
    const double shuttle = timerIntervalMs(schedule[1]) / 1000.0;

    // Anna out early in the first shuttle, Ben warned and then out in the
    // second half of the second, Cara out in the first half of the third; Dev
    // runs to the stop. Each moment is well away from a beep and a midpoint.
    activate(*beeptest.window);
    const QRect startGymTest(176, 32, 97, 41);
    const double started = click(*beeptest.client, startGymTest);
    activate(*window);
    struct Tap {
        int pupil;
        double at;
    };
    const Tap taps[] = {
        {0, 1.5},           {0, 2.5},           {1, 1.25 * shuttle}, {1, 1.75 * shuttle},
        {2, 2.1 * shuttle}, {2, 2.25 * shuttle}};
    std::map<int, double> outAt;
    for (const Tap& tap : taps) {
        waitUntil(started + tap.at);
        outAt[tap.pupil] = click(*client, tiles[static_cast<std::size_t>(tap.pupil)]) - started;
    }

    // The scoreboard, full screen on the only screen, while the test runs.
    const QRect scoreboardAction(2, 2, 90, 24);
    click(*client, scoreboardAction);
    QTest::qWait(1500);
    const auto board = findWindow(QStringLiteral("Beep Test Scoreboard"));
    ASSERT_TRUE(board) << "the scoreboard never showed";
    const QImage screen =
        windowPicture(QStringLiteral("root"), data.filePath(QStringLiteral("board.png")));
    // In the third shuttle of stage 1 (7 of them in its minute), Dev alone running.
    ScoreboardState shown{SessionPhase::Running, StageProgress{1, 3, 7}, 20, 1, 4};
    const ScoreboardLayout layout = layoutScoreboard(shown, screen.size());
    for (const ScoreboardSlot slot : {ScoreboardSlot::Time, ScoreboardSlot::Stage,
                                      ScoreboardSlot::Shuttle, ScoreboardSlot::Pupils}) {
        int top = screen.height(), bottom = -1, left = screen.width();
        for (int y = layout[slot].area.top(); y <= layout[slot].area.bottom(); ++y)
            for (int x = layout[slot].area.left(); x <= layout[slot].area.right(); ++x)
                if (qGray(screen.pixel(x, y)) > 100)
                    left = std::min(left, x);
        // The first letter's rows, as the scoreboard's own tests measure them.
        for (int x = left; x <= layout[slot].area.right(); ++x) {
            bool ink = false;
            for (int y = layout[slot].area.top(); y <= layout[slot].area.bottom(); ++y)
                if (qGray(screen.pixel(x, y)) > 100) {
                    ink = true;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            if (!ink)
                break;
        }
        EXPECT_GE(bottom - top + 1, 0.10 * screen.height()) << "line " << int(slot);
    }
    // Not paused: nothing in PAUSED's corner.
    int statusInk = 0;
    const QRect pausedCorner = layout[ScoreboardSlot::Paused].area;
    for (int y = pausedCorner.top(); y <= pausedCorner.bottom(); ++y)
        for (int x = pausedCorner.left(); x <= pausedCorner.right(); ++x)
            statusInk += qGray(screen.pixel(x, y)) > 100;
    EXPECT_EQ(statusInk, 0) << "something drawn where PAUSED goes";
    // The words, read by drawing what should be there and laying one picture
    // over the other: the ink of each line within a few edge pixels.
    Scoreboard expectedBoard;
    expectedBoard.resize(screen.size());
    expectedBoard.setState(shown);
    const QImage expected = expectedBoard.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const ScoreboardSlot slot :
         {ScoreboardSlot::Stage, ScoreboardSlot::Shuttle, ScoreboardSlot::Pupils}) {
        const QRect area = layout[slot].area;
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                differing +=
                    (qGray(screen.pixel(x, y)) > 100) != (qGray(expected.pixel(x, y)) > 100);
        EXPECT_LT(differing, area.width() * area.height() / 2000)
            << layout[slot].text.toStdString() << ": " << differing << " pixels differ";
    }
    run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), *board});
    QTest::qWait(500);

    // Stopped in the third shuttle's second half.
    waitUntil(started + 2.6 * shuttle);
    activate(*beeptest.window);
    const double stoppedAt = click(*beeptest.client, startGymTest) - started;
    QTest::qWait(2000);

    // The results exported as a coach does: the Results page, Export CSV, a file name.
    activate(*window);
    const QString csvPath = data.filePath(QStringLiteral("exported.csv"));
    const QRect resultsTab(184, 32, 68, 22);
    click(*client, resultsTab);
    QTest::qWait(500);
    const QRect exportCsv(752, 64, 86, 22);
    click(*client, exportCsv);
    QTest::qWait(1500);
    keys({QStringLiteral("ctrl+a")});
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), csvPath});
    keys({QStringLiteral("Return")});
    QTest::qWait(1500);
    const QString csv = QString::fromStdString(fileBytes(csvPath));
    ASSERT_FALSE(csv.isEmpty()) << "no CSV at " << csvPath.toStdString();

    std::map<QString, QString> scores;
    const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList header = lines.front().split(QLatin1Char(','));
    const auto nameColumn = header.indexOf(QStringLiteral("Name"));
    const auto scoreColumn = header.indexOf(QStringLiteral("Score"));
    ASSERT_GE(nameColumn, 0);
    ASSERT_GE(scoreColumn, 0);
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.split(QLatin1Char(','));
        scores[fields[nameColumn]] = fields[scoreColumn];
    }
    for (const auto& [pupil, at] : outAt) {
        SCOPED_TRACE(names[pupil].toStdString());
        EXPECT_EQ(scores[names[pupil]].toStdString(),
                  QStringLiteral("1.%1").arg(creditedAt(at, shuttle)).toStdString())
            << "out at " << at << " s";
    }
    EXPECT_EQ(
        scores[QStringLiteral("Dev")].toStdString(),
        QStringLiteral("1.%1").arg(static_cast<int>(std::floor(stoppedAt / shuttle))).toStdString())
        << "ran to the stop at " << stoppedAt << " s: every shuttle ended by a beep";

    results.terminate();
    results.waitForFinished(10000);
    EXPECT_TRUE(beeptest.close());
}
#endif // BEEPTEST_RESULTS
