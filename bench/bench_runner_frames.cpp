// SPDX-License-Identifier: GPL-3.0-or-later
// What one runner frame (the rub-out of the pose on screen and the next pose)
// costs the window's thread: once on the bare drawing surface, once on the
// window's own drawing surface shown and painted after every frame, the way the
// animation draws them (30 frames a shuttle, turning at each lane line).
//
//   bench_runner_frames [--frames N] [--gap-ms N]
//
// --gap-ms waits that long between frames (handling events meanwhile), so each
// frame starts with caches as cold as the real animation leaves them, a frame
// every 300 ms or so, rather than warm from the frame before.
// Runs on whatever platform Qt is given: offscreen by default, the X server
// under QT_QPA_PLATFORM=xcb, where painting includes sending the picture to X.
#include "BeepTestState.h"
#include "Canvas.h"
#include "PaintBox.h"
#include "RunnerFigure.h"
#include "StageInterval.h"

#include <QApplication>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

constexpr int FramesPerShuttle = 30;
constexpr int Stage = 1;

// Processor time of this thread or of the whole process, by the clock's id.
double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Cost {
    double threadUs;  // the drawing thread's processor time a frame
    double processUs; // the whole process's, Qt's drawing threads included
};

// Draws frames on canvas as the animation loop does; after each one, afterFrame
// runs (painting the window, or nothing).
template <typename AfterFrame> Cost runFrames(Canvas& canvas, int frames, AfterFrame afterFrame) {
    StageIntervalTable stageInterval;
    stageInterval.fill();
    BeepTestState state;
    state.Stage = Stage;
    state.RunnerX = 100;
    state.RunnerY = 300;
    state.RunnerDirection = 1;
    state.RunnerPose = 1;
    RunnerFigure runner(canvas, state, stageInterval);
    DrawLaneLines(canvas);

    const float shuttle = stageInterval[Stage];
    const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int frame = 0; frame < frames; ++frame) {
        const int step = frame % FramesPerShuttle;
        if (step == 0 && frame > 0) {
            // The shuttle tick: the pose on screen goes, the runner turns.
            runner.RuboutPoseOnScreen();
            state.RunnerDirection = -state.RunnerDirection;
        }
        state.ShuttleElapsed = shuttle * static_cast<float>(step) / FramesPerShuttle;
        runner.RuboutPoseOnScreen();
        runner.DrawPose(state.RunnerPose);
        state.RunnerPose = state.RunnerPose == 4 ? 1 : state.RunnerPose + 1;
        afterFrame();
    }
    return {(cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart) * 1e6 / frames,
            (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) * 1e6 / frames};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int frames = 20000;
    int gapMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--gap-ms") == 0 && i + 1 < argc) {
            gapMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--frames N] [--gap-ms N]\n", argv[0]);
            return 2;
        }
    }
    if (frames <= 0)
        frames = 1;
    QApplication app(argc, argv);

    QImage picture(TPaintBox::SurfaceWidth, TPaintBox::SurfaceHeight, QImage::Format_RGB32);
    picture.fill(Qt::white);
    Canvas bare(&picture);
    QRegion touched;
    bare.changed = [&touched](const QRect& area) { touched += area; };
    const auto gap = [gapMs] {
        if (gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    };
    // The loop, the events and the wait with nothing drawn, to subtract: waking
    // from a wait costs processor time of its own.
    Canvas nowhere;
    const Cost loop = runFrames(nowhere, frames, [&] {
        QApplication::processEvents();
        gap();
    });
    const Cost surface = runFrames(bare, frames, [&] {
        touched = QRegion();
        gap();
    });

    QWidget window;
    window.resize(TPaintBox::SurfaceWidth + 16, TPaintBox::SurfaceHeight + 112);
    auto* box = new TPaintBox(&window);
    window.show();
    QApplication::processEvents();
    const Cost painted = runFrames(box->canvas(), frames, [&] {
        QApplication::processEvents();
        gap();
    });

    std::printf("platform %s, %d frames of rub-out + pose, %d ms apart\n",
                qPrintable(QGuiApplication::platformName()), frames, gapMs);
    std::printf("nothing drawn:          %7.1f us/frame window thread, %7.1f us/frame process\n",
                loop.threadUs, loop.processUs);
    std::printf("drawing surface only:   %7.1f us/frame window thread, %7.1f us/frame process\n",
                surface.threadUs, surface.processUs);
    std::printf("window, painted:        %7.1f us/frame window thread, %7.1f us/frame process\n",
                painted.threadUs, painted.processUs);
    return 0;
}
