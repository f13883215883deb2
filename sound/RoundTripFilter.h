// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// Tells which position reports to take by their round trip. The server stamps a
// report after it has read the stream's position; when it was held up in between
// (its round trip long) the stamp is late by as much and would pull the mapping,
// so such a report is dropped. "Long" is against the fastest of the recent round
// trips, dropped ones included: a server that has become slower for good (a busy
// machine, a slower clock on battery) is followed after a few reports instead of
// being refused for ever, which would leave the mapping without reports and an
// underrun without its re-anchor.
class RoundTripFilter {
public:
    static constexpr std::int64_t SlackNs = 1'000'000;
    static constexpr std::size_t Window = 32;

    // True: take the report whose request took roundTripNs to answer.
    bool accept(std::int64_t roundTripNs) {
        m_recent[m_count % Window] = roundTripNs;
        ++m_count;
        const auto end = m_recent.begin() + static_cast<std::ptrdiff_t>(std::min(m_count, Window));
        return roundTripNs <= *std::min_element(m_recent.begin(), end) + SlackNs;
    }

    // A new stream: its server's round trips are learnt afresh.
    void reset() { m_count = 0; }

private:
    std::array<std::int64_t, Window> m_recent{};
    std::size_t m_count = 0;
};
