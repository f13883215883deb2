// SPDX-License-Identifier: GPL-3.0-or-later
#include "IdleInhibition.h"

#include <QGuiApplication>

IdleInhibition::IdleInhibition(const QString& who, const QString& why,
                               std::function<QWindow*()> window)
    : m_screenSaver(makeScreenSaverLock(who, why)), m_portal(makePortalLock(why)),
      m_logind(makeLogindLock(who, why)), m_wayland(std::move(window)), m_sleep(who, why) {
    m_screenSaver->onSettled = [this] { checkGuarded(); };
    m_portal->onSettled = [this] { checkGuarded(); };
}

IdleInhibition::~IdleInhibition() {
    setHeld(false);
}

void IdleInhibition::setHeld(bool held) {
    if (held == m_held)
        return;
    m_held = held;
    // A bus that cannot be reached settles at once, before the other parts
    // have had their turn.
    m_changing = true;
    m_screenSaver->setHeld(held);
    m_portal->setHeld(held);
    m_logind->setHeld(held);
    m_x11.setHeld(held);
    m_wayland.setHeld(held);
    m_sleep.setHeld(held);
    m_changing = false;
    checkGuarded();
}

bool IdleInhibition::screenGuarded() const {
    return m_screenSaver->holding() || m_portal->holding() || m_x11.keepsScreenOn() ||
           m_wayland.holding();
}

bool IdleInhibition::screenCanBlank() {
    // Qt's platforms that draw into memory have no screen to blank.
    const QString platform = qGuiApp ? QGuiApplication::platformName() : QString();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void IdleInhibition::checkGuarded() {
    // Judged once every answer to this hold has come.
    if (m_told || !m_held || m_changing || m_screenSaver->pending() || m_portal->pending() ||
        screenGuarded() || !screenCanBlank())
        return;
    m_told = true;
    if (onScreenUnguarded)
        onScreenUnguarded();
}
