// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BusLock.h"
#include "X11ScreenSaver.h"

#include <QString>

#include <memory>

// Keeps the screen on and the machine awake while held: the desktop's screen
// saver service (session bus), logind's idle and sleep lock (system bus) and
// the X server's screen saver. Each part that is missing is reported once on
// stderr and left out; the rest still hold. Nothing is taken until the first
// hold, and everything is released with the process.
class IdleInhibition {
public:
    IdleInhibition(const QString& who, const QString& why);
    ~IdleInhibition();
    IdleInhibition(const IdleInhibition&) = delete;
    IdleInhibition& operator=(const IdleInhibition&) = delete;

    void setHeld(bool held);
    bool held() const { return m_held; }

    const BusLock& screenSaver() const { return *m_screenSaver; }
    const BusLock& logind() const { return *m_logind; }
    const X11ScreenSaver& x11() const { return m_x11; }

private:
    std::unique_ptr<BusLock> m_screenSaver;
    std::unique_ptr<BusLock> m_logind;
    X11ScreenSaver m_x11;
    bool m_held = false;
};
