// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

class QWindow;

// The Wayland idle-inhibit protocol (zwp_idle_inhibit_manager_v1) on the
// window's own surface: the compositor keeps the screen on while that surface
// is visible, which is the only way a wlroots desktop (sway and its kin) can be
// asked to. The compositor drops the inhibitor with our connection, so a crash
// leaves nothing held. On any other window system it does nothing.
class WaylandIdleInhibitor {
public:
    // window gives the window to keep awake for, once it is on the screen.
    explicit WaylandIdleInhibitor(std::function<QWindow*()> window);
    ~WaylandIdleInhibitor();
    WaylandIdleInhibitor(const WaylandIdleInhibitor&) = delete;
    WaylandIdleInhibitor& operator=(const WaylandIdleInhibitor&) = delete;

    void setHeld(bool held);
    bool holding() const;

private:
    struct Connection;
    std::function<QWindow*()> m_window;
    std::unique_ptr<Connection> m_connection;
    bool m_reported = false;
    void report(const char* cause);
};
