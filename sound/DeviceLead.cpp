// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceLead.h"

#include <algorithm>

DeviceLead::DeviceLead(Margins margins) : m_margins(margins), m_leadNs(margins.askedNs) {}

std::int64_t DeviceLead::leadFor(std::int64_t holdingNs) const {
    return std::clamp(holdingNs + m_margins.rewriteNs + m_margins.lateAllowanceNs,
                      m_margins.askedNs, std::max(m_margins.askedNs, m_margins.maxNs));
}

void DeviceLead::set(std::int64_t leadNs) {
    if (leadNs == m_leadNs)
        return;
    if (!m_open)
        ++m_changes;
    m_leadNs = leadNs;
    // Chosen again until a beep is placed with it: the reports that come before
    // may show the device fuller still, and growing then costs no beep.
    m_open = true;
}

void DeviceLead::report(std::int64_t configuredNs, std::int64_t measuredNs, Event event) {
    // What the device holds: many sinks report only what they were set up for too
    // low (Bluetooth, HDMI, a USB dock, a pipe), and another device after a move
    // may hold more.
    const std::int64_t holding = std::max(configuredNs, measuredNs);
    // Such a device is refilled a block of about the configured latency at a time,
    // so a report can come just before a refill: the device may hold up to a
    // block more than it shows. Counted from the start, so that the fill swinging
    // between refills never moves the beat later.
    const std::int64_t bound = measuredNs > configuredNs ? measuredNs + configuredNs : configuredNs;
    if (!m_started) {
        m_started = true;
        m_peakNs = holding;
        set(leadFor(bound));
        return;
    }
    if (event == Event::Moved) {
        // Another device: what the old one held says nothing of it. The beat only
        // moves later, never earlier: a lead longer than the new device needs costs
        // nothing, while a shorter one is a bad interval for no gain. A device that
        // is still filling shows more in the next reports, and the rule below
        // follows it.
        m_peakNs = holding;
        if (leadFor(bound) > m_leadNs)
            set(leadFor(bound));
        return;
    }
    m_peakNs = std::max(m_peakNs, holding);
    if (m_open) {
        m_leadNs = std::max(m_leadNs, leadFor(bound));
        return;
    }
    // With a beep placed, the beat stays where it is unless a beep on time could
    // not be placed on it any more, or the device was seen at an underrun or a
    // jump to hold clearly more (a server that raised the device's latency after
    // it ran dry).
    const bool cannotPlace = m_peakNs + m_margins.rewriteNs > m_leadNs;
    const bool grewAtEvent =
        event == Event::Disturbed && leadFor(holding) > m_leadNs + m_margins.lateAllowanceNs / 2;
    if (cannotPlace || grewAtEvent)
        set(std::max(leadFor(bound), leadFor(m_peakNs)));
}
