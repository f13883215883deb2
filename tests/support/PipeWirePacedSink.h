// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A PipeWire sink played by a sound device in software: the paced device
// (pw_paced_device.cpp) is a sink node that drives its graph from its own timer,
// drifting and stalling as asked, and records what it played on the monotonic
// clock. The PipeWire counterpart of PacedSink, for the tests and the onset
// benchmark: a stream that targets name() runs on the device's clock.

#include "ChildProcess.h"
#include "PacedSink.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class PipeWirePacedSink {
public:
    struct Settings {
        int rate = 48000; // must be the graph's: the device's frames are its ticks
        double ppm = 0.0; // how much faster the device runs than the monotonic clock
        std::vector<PacedSink::Settings::Stall> stalls;
    };

    // device: the paced device's executable. name: the sink node's.
    PipeWirePacedSink(const std::string& device, const std::string& name, const Settings& settings)
        : m_name(name), m_rate(settings.rate) {
        char folder[] = "/tmp/beeptest-pwpaced-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        m_folder = folder;
        m_wav = m_folder + "/heard.wav";
        m_lagFile = m_folder + "/lags";
        std::vector<std::string> arguments = {device,
                                              "--name",
                                              name,
                                              "--out",
                                              m_wav,
                                              "--rate",
                                              std::to_string(settings.rate),
                                              "--ppm",
                                              std::to_string(settings.ppm),
                                              "--lags",
                                              m_lagFile};
        for (const PacedSink::Settings::Stall& stall : settings.stalls) {
            arguments.insert(arguments.end(), {"--stall-at", std::to_string(stall.atSeconds),
                                               "--stall-ms", std::to_string(stall.ms)});
        }
        m_device = std::make_unique<ChildProcess>(arguments, ChildProcess::Output::Capture);
        // "start <ns>" when its clock starts, "ready" once the sink is on the graph.
        const std::string start = line();
        if (start.rfind("start ", 0) != 0)
            return;
        m_startNs = std::strtoll(start.c_str() + 6, nullptr, 10);
        m_ready = line() == "ready";
    }

    ~PipeWirePacedSink() {
        stop();
        if (!m_folder.empty()) {
            std::remove(m_wav.c_str());
            std::remove(m_lagFile.c_str());
            rmdir(m_folder.c_str());
        }
    }
    PipeWirePacedSink(const PipeWirePacedSink&) = delete;
    PipeWirePacedSink& operator=(const PipeWirePacedSink&) = delete;

    bool ready() const { return m_ready; }
    const std::string& name() const { return m_name; }
    int rate() const { return m_rate; }
    // CLOCK_MONOTONIC at the recording's frame 0.
    std::int64_t startNs() const { return m_startNs; }

    // Ends the device; what it played, one frame per 1/rate monotonic seconds from
    // startNs().
    std::vector<std::int16_t> stop() {
        m_ready = false;
        if (!m_device)
            return {};
        m_device->stop(SIGTERM);
        m_device.reset();
        m_lags = PacedSink::readLags(m_lagFile);
        return PacedSink::readRecording(m_wav);
    }

    // Where the device's timer fired 5 ms or more late (a busy machine): the clock
    // still said when the cycle was due, but the graph ran that late. Known after
    // stop().
    const std::vector<PacedSink::Settings::Stall>& lags() const { return m_lags; }

private:
    std::string line() {
        std::string text;
        char c = 0;
        while (m_device->started() && read(m_device->output(), &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }

    std::string m_name;
    int m_rate;
    std::string m_folder;
    std::string m_wav;
    std::string m_lagFile;
    std::vector<PacedSink::Settings::Stall> m_lags;
    std::unique_ptr<ChildProcess> m_device;
    std::int64_t m_startNs = 0;
    bool m_ready = false;
};
