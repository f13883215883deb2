// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The X server's own screen saver, suspended through its screen saver extension
// on the program's X connection; the server lifts the suspension when that
// connection closes, so a crash leaves the saver running again. On any other
// window system it does nothing.
class X11ScreenSaver {
public:
    ~X11ScreenSaver();
    void setHeld(bool held);
    bool holding() const { return m_suspended; }
    // Under XWayland the compositor blanks the screen, not the X server, so a
    // suspension there keeps nothing on.
    bool keepsScreenOn() const { return m_suspended && !m_xwayland; }

private:
    bool m_suspended = false;
    bool m_xwayland = false;
    bool m_reported = false;
};
