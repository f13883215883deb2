// SPDX-License-Identifier: GPL-3.0-or-later
#include "IdleInhibition.h"

IdleInhibition::IdleInhibition(const QString& who, const QString& why)
    : m_screenSaver(makeScreenSaverLock(who, why)), m_logind(makeLogindLock(who, why)) {}

IdleInhibition::~IdleInhibition() {
    setHeld(false);
}

void IdleInhibition::setHeld(bool held) {
    if (held == m_held)
        return;
    m_held = held;
    m_screenSaver->setHeld(held);
    m_logind->setHeld(held);
    m_x11.setHeld(held);
}
