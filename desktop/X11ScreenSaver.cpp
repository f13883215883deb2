// SPDX-License-Identifier: GPL-3.0-or-later
#include "X11ScreenSaver.h"

#include <QDebug>
#include <QGuiApplication>

// After Qt's headers: Xlib's macros (Bool, None, Status) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

Display* x11Display() {
    // The native interface is null on platforms other than X11, which makes setHeld return without
    // a report.
    if (!qGuiApp)
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

} // namespace

X11ScreenSaver::~X11ScreenSaver() {
    setHeld(false);
}

void X11ScreenSaver::setHeld(bool held) {
    // m_suspended changes only once a request has been made, so a failed hold is tried again. The
    // check also keeps suspends and resumes paired, as the server counts them per client.
    if (held == m_suspended)
        return;
    Display* display = x11Display();
    if (!display)
        return;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Suspension came with version 1.1 of the extension.
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase) ||
        !XScreenSaverQueryVersion(display, &major, &minor) || (major == 1 && minor < 1)) {
        if (!m_reported)
            qWarning().noquote() << QStringLiteral(
                "Beep Test: X screen saver not held off while a test runs (the X server has no "
                "screen saver extension 1.1)");
        m_reported = true;
        return;
    }
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    // The suspension is requested under XWayland too; the flag only makes keepsScreenOn() answer
    // false.
    m_xwayland = XQueryExtension(display, "XWAYLAND", &opcode, &firstEvent, &firstError) != 0;
    XScreenSaverSuspend(display, held ? True : False);
    // Without it the request could wait in Xlib's buffer until some later X call.
    XFlush(display);
    m_suspended = held;
}
