// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BusLock.h"
#include "SleepWatch.h"
#include "WaylandIdleInhibitor.h"
#include "X11ScreenSaver.h"

#include <QString>

#include <functional>
#include <memory>

class QWindow;

// Keeps the screen on and the machine awake while held: the desktop's screen
// saver service and the desktop portal (session bus), logind's idle and sleep
// lock (system bus), the X server's screen saver and the Wayland compositor's
// idle inhibitor on the window. Each part that is missing is reported once on
// stderr and left out; the rest still hold. Nothing is taken until the first
// hold, and everything is released with the process. A sleep that comes all
// the same is announced through sleepWatch().
class IdleInhibition {
public:
    // window gives the window that is kept on the screen, for the compositor.
    IdleInhibition(const QString& who, const QString& why, std::function<QWindow*()> window = {});
    ~IdleInhibition();
    IdleInhibition(const IdleInhibition&) = delete;
    IdleInhibition& operator=(const IdleInhibition&) = delete;

    void setHeld(bool held);
    bool held() const { return m_held; }

    // Runs once in this object's life: when a hold has settled with nothing
    // keeping the screen on, so the user can be told before it blanks.
    std::function<void()> onScreenUnguarded;

    // Whether one of the parts that keep the screen on holds now. logind's
    // lock is not one: it keeps the machine from idling, not the screen on.
    bool screenGuarded() const;
    // Whether the window is on a screen that can blank at all.
    static bool screenCanBlank();

    const BusLock& screenSaver() const { return *m_screenSaver; }
    const BusLock& portal() const { return *m_portal; }
    const BusLock& logind() const { return *m_logind; }
    const X11ScreenSaver& x11() const { return m_x11; }
    const WaylandIdleInhibitor& wayland() const { return m_wayland; }
    SleepWatch& sleepWatch() { return m_sleep; }

private:
    void checkGuarded();

    std::unique_ptr<BusLock> m_screenSaver;
    std::unique_ptr<BusLock> m_portal;
    std::unique_ptr<BusLock> m_logind;
    X11ScreenSaver m_x11;
    WaylandIdleInhibitor m_wayland;
    SleepWatch m_sleep;
    bool m_held = false;
    bool m_changing = false;
    bool m_told = false;
};
