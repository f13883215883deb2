// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BeepSound.h"

#include <cstdint>
#include <memory>
#include <vector>

// Places sounds in the output stream by frame number. Each sound plays whole from
// its start frame unless a later one starts first: then it stops at that frame.
// Everything else is silence.
class BeepMixer {
public:
    // A sound scheduled at or before a start still waiting is the newer request, so
    // those waiting starts are dropped.
    void schedule(std::shared_ptr<const BeepSound> sound, std::int64_t startFrame);

    // Fills frames [firstFrame, firstFrame + frameCount) of the stream, two
    // interleaved float channels. Calls come in stream order.
    void render(float* out, std::int64_t firstFrame, std::size_t frameCount);

    // Drops the sounds that start at or after startFrame, to be scheduled again.
    void dropFrom(std::int64_t startFrame);

    // Drops everything scheduled, e.g. when the stream starts again from frame 0.
    void clear() { m_voices.clear(); }

    bool idle() const { return m_voices.empty(); }

private:
    struct Voice {
        std::shared_ptr<const BeepSound> sound;
        std::int64_t start;
    };
    std::int64_t endOf(std::size_t index) const;

    std::vector<Voice> m_voices; // ordered by start
};
