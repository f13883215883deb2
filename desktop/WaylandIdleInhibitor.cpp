// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandIdleInhibitor.h"

#include <QDebug>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include <wayland-client.h>

#include <cstring>

// The manager is looked up on an event queue of our own, so that Qt's queue
// never sees the registry's events and ours never waits on Qt's dispatching.
struct WaylandIdleInhibitor::Connection {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    // A proxy that stands for the display while its objects go to our queue; the display itself
    // belongs to Qt and is only borrowed.
    wl_display* wrapper = nullptr;
    wl_registry* registry = nullptr;
    zwp_idle_inhibit_manager_v1* manager = nullptr;
    zwp_idle_inhibitor_v1* inhibitor = nullptr;

    explicit Connection(wl_display* d) : display(d) {
        queue = wl_display_create_queue(display);
        wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        // The queue is set on the wrapper because Qt shares the display proxy: the registry made
        // through the wrapper starts out on our queue, and so does the manager bound from it.
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        registry = wl_display_get_registry(wrapper);
        // Static because libwayland keeps the pointer to the listener, not a copy of it.
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* globals, uint32_t name, const char* interface, uint32_t) {
                auto* self = static_cast<Connection*>(data);
                // Only the first matching global is bound; binding another would lose the first
                // proxy.
                if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0 &&
                    !self->manager)
                    self->manager = static_cast<zwp_idle_inhibit_manager_v1*>(
                        wl_registry_bind(globals, name, &zwp_idle_inhibit_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        // Must come before the round trip, since events that arrive for a proxy without a listener
        // are dropped.
        wl_registry_add_listener(registry, &listener, this);
        // One round trip: the compositor lists its globals at once.
        wl_display_roundtrip_queue(display, queue);
    }
    // Proxies go before the queue they are attached to, children first. The flush sends the
    // destroy requests, which would otherwise wait in the client's buffer.
    ~Connection() {
        if (inhibitor)
            zwp_idle_inhibitor_v1_destroy(inhibitor);
        if (manager)
            zwp_idle_inhibit_manager_v1_destroy(manager);
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        wl_display_flush(display);
        wl_event_queue_destroy(queue);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

WaylandIdleInhibitor::WaylandIdleInhibitor(std::function<QWindow*()> window)
    : m_window(std::move(window)) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Connection to delete
// it.
WaylandIdleInhibitor::~WaylandIdleInhibitor() = default;

bool WaylandIdleInhibitor::holding() const {
    return m_connection && m_connection->inhibitor;
}

void WaylandIdleInhibitor::setHeld(bool held) {
    // Compared with the real state, not the last request, so a hold that failed is tried again on
    // the next call. A release without an inhibitor also ends here, which makes m_connection valid
    // below.
    if (held == holding())
        return;
    if (!held) {
        zwp_idle_inhibitor_v1_destroy(m_connection->inhibitor);
        // Makes holding() false and keeps ~Connection from destroying the same proxy twice.
        m_connection->inhibitor = nullptr;
        wl_display_flush(m_connection->display);
        return;
    }
    if (!qGuiApp || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    // Made at the first hold and kept across releases, so the blocking round trip happens once,
    // even when no manager was found.
    if (!m_connection) {
        auto* display =
            static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
        if (!display) {
            report("Qt gives no Wayland display");
            return;
        }
        m_connection = std::make_unique<Connection>(display);
    }
    if (!m_connection->manager) {
        report("the compositor offers no idle-inhibit protocol");
        return;
    }
    // Asked for again at each hold, as the window may have changed; handle() is null until the
    // platform window exists.
    QWindow* window = m_window ? m_window() : nullptr;
    auto* surface =
        window && window->handle()
            ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window))
            : nullptr;
    if (!surface) {
        report("the window is not on the screen");
        return;
    }
    m_connection->inhibitor =
        zwp_idle_inhibit_manager_v1_create_inhibitor(m_connection->manager, surface);
    wl_display_flush(m_connection->display);
}

void WaylandIdleInhibitor::report(const char* cause) {
    // One flag serves all causes, so a later, different cause stays silent.
    if (m_reported)
        return;
    m_reported = true;
    qWarning().noquote() << QStringLiteral(
                                "Beep Test: Wayland idle inhibitor not held while a test runs (%1)")
                                .arg(QLatin1String(cause));
}
