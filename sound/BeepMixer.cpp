// SPDX-License-Identifier: GPL-3.0-or-later
#include "BeepMixer.h"

#include <algorithm>

// Holds a queue of voices sorted by start frame and copies into each output block the parts that
// fall inside it. Dropping the voices at or after the new start before appending keeps the starts
// strictly increasing, and the end calculation and the cleanup after rendering both rely on that
// order.
void BeepMixer::schedule(std::shared_ptr<const BeepSound> sound, std::int64_t startFrame) {
    dropFrom(startFrame);
    m_voices.push_back({std::move(sound), startFrame});
}

void BeepMixer::dropFrom(std::int64_t startFrame) {
    std::erase_if(m_voices, [startFrame](const Voice& voice) { return voice.start >= startFrame; });
}

// A voice at frame 1000 with 500 frames ends at 1500, or at 1200 if the next voice starts there.
std::int64_t BeepMixer::endOf(std::size_t index) const {
    const Voice& voice = m_voices[index];
    const std::int64_t end = voice.start + static_cast<std::int64_t>(voice.sound->frames());
    return index + 1 < m_voices.size() ? std::min(end, m_voices[index + 1].start) : end;
}

void BeepMixer::render(float* out, std::int64_t firstFrame, std::size_t frameCount) {
    constexpr auto Channels = static_cast<std::size_t>(BeepSound::Channels);
    std::fill(out, out + frameCount * Channels, 0.0f);
    const std::int64_t lastFrame = firstFrame + static_cast<std::int64_t>(frameCount);
    std::size_t finished = 0;
    for (std::size_t index = 0; index < m_voices.size(); ++index) {
        const Voice& voice = m_voices[index];
        const std::int64_t end = endOf(index);
        const std::int64_t from = std::max(firstFrame, voice.start);
        const std::int64_t to = std::min(lastFrame, end);
        if (from < to) {
            const auto* source = voice.sound->samples.data() + (from - voice.start) * Channels;
            std::copy(source, source + (to - from) * Channels,
                      out + (from - firstFrame) * Channels);
        }
        // Ends never decrease along the queue, so the finished voices form a prefix and one erase
        // removes them.
        if (end <= lastFrame)
            finished = index + 1;
    }
    m_voices.erase(m_voices.begin(), m_voices.begin() + static_cast<std::ptrdiff_t>(finished));
}
