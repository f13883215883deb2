// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A PulseAudio sink played by a sound device in software: a module-pipe-sink whose
// FIFO the paced reader (paced_reader.cpp) drains at a set pace against the
// monotonic clock, drifting and stalling as asked, into a WAV on the monotonic
// clock. For the tests and the onset benchmark: what a sound card with a clock of
// its own does to the beeps, without a kernel module. Header-only, like
// SinkRecorder.

#include "ChildProcess.h"
#include "SinkRecorder.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

class PacedSink {
public:
    struct Settings {
        int rate = 48000;
        double ppm = 0.0;     // how much faster the device runs than the monotonic clock
        int pipeBytes = 8192; // what it holds: 16-bit mono frames, 85 ms at 48 kHz
        struct Stall {
            double atSeconds; // from the device's start
            int ms;
        };
        std::vector<Stall> stalls;
    };

    // reader: the paced reader's executable. name: the sink's.
    PacedSink(const std::string& reader, const std::string& name, const Settings& settings)
        : m_name(name), m_rate(settings.rate) {
        char folder[] = "/tmp/beeptest-paced-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        m_folder = folder;
        const std::string fifo = m_folder + "/fifo";
        m_wav = m_folder + "/heard.wav";
        m_underrunFile = m_folder + "/underruns";
        m_lagFile = m_folder + "/lags";
        std::vector<std::string> arguments = {reader,
                                              "--fifo",
                                              fifo,
                                              "--out",
                                              m_wav,
                                              "--rate",
                                              std::to_string(settings.rate),
                                              "--ppm",
                                              std::to_string(settings.ppm),
                                              "--pipe-bytes",
                                              std::to_string(settings.pipeBytes),
                                              "--underruns",
                                              m_underrunFile,
                                              "--lags",
                                              m_lagFile};
        for (const Settings::Stall& stall : settings.stalls) {
            arguments.insert(arguments.end(), {"--stall-at", std::to_string(stall.atSeconds),
                                               "--stall-ms", std::to_string(stall.ms)});
        }
        m_reader = std::make_unique<ChildProcess>(arguments, ChildProcess::Output::Capture);
        // The reader makes the FIFO and says when its clock started.
        std::string line;
        char c = 0;
        while (m_reader->started() && read(m_reader->output(), &c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("start ", 0) != 0)
            return;
        m_startNs = std::strtoll(line.c_str() + 6, nullptr, 10);
        m_ready = runProgram({"pactl", "load-module", "module-pipe-sink", "file=" + fifo,
                              "sink_name=" + name, "format=s16le", "channels=1",
                              "rate=" + std::to_string(settings.rate)},
                             &m_module);
    }

    ~PacedSink() {
        stop();
        if (!m_folder.empty()) {
            std::remove(m_wav.c_str());
            std::remove(m_underrunFile.c_str());
            std::remove(m_lagFile.c_str());
            std::remove((m_folder + "/fifo").c_str());
            rmdir(m_folder.c_str());
        }
    }
    PacedSink(const PacedSink&) = delete;
    PacedSink& operator=(const PacedSink&) = delete;

    bool ready() const { return m_ready; }
    const std::string& name() const { return m_name; }
    int rate() const { return m_rate; }
    // CLOCK_MONOTONIC at the recording's frame 0.
    std::int64_t startNs() const { return m_startNs; }
    // The recording frame heard at monotonic time ns.
    double frameAt(std::int64_t ns) const { return double(ns - m_startNs) * m_rate / 1e9; }

    // Ends the device and the sink; what the device played, one frame per 1/rate
    // monotonic seconds from startNs().
    std::vector<std::int16_t> stop() {
        if (m_ready)
            runProgram({"pactl", "unload-module", m_module});
        m_ready = false;
        if (!m_reader)
            return {};
        m_reader->stop(SIGTERM);
        m_reader.reset();
        if (std::FILE* file = std::fopen(m_underrunFile.c_str(), "r")) {
            double at = 0.0;
            long frames = 0;
            double endSeconds = -1.0;
            double shortMs = 0.0;
            while (std::fscanf(file, "%lf %ld", &at, &frames) == 2) {
                // The ticks of one hold-up of the server come one after another: one
                // stall, as long as all they came short by.
                if (m_underruns.empty() || at > endSeconds + 0.005) {
                    m_underruns.push_back({at, 0});
                    shortMs = 0.0;
                }
                shortMs += double(frames) * 1000.0 / m_rate;
                m_underruns.back().ms = int(std::ceil(shortMs)) + 1;
                endSeconds = at;
            }
            std::fclose(file);
        }
        m_lags = readLags(m_lagFile);
        return readRecording(m_wav);
    }

    // Where the device ran dry because the server was held up (a busy machine), as
    // stalls it was not asked for: each moves every later frame. Known after stop().
    const std::vector<Settings::Stall>& underruns() const { return m_underruns; }
    // Where the reader itself was held up (a busy machine) and took nothing from the
    // FIFO for as long: the sound server saw the device stand still, the recording
    // is exact. Known after stop().
    const std::vector<Settings::Stall>& lags() const { return m_lags; }

    // The onsets in a recording, as frames from its start.
    // A device's late wake-ups as its lag file lists them: seconds, milliseconds.
    static std::vector<Settings::Stall> readLags(const std::string& path) {
        std::vector<Settings::Stall> lags;
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            double at = 0.0;
            double ms = 0.0;
            while (std::fscanf(file, "%lf %lf", &at, &ms) == 2)
                lags.push_back({at, int(std::ceil(ms))});
            std::fclose(file);
        }
        return lags;
    }

    // A device's recording: mono 16-bit samples; empty when it cannot be read.
    static std::vector<std::int16_t> readRecording(const std::string& path) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr)
            return {};
        std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
        sf_readf_short(file, samples.data(), info.frames);
        sf_close(file);
        return samples;
    }

    static std::vector<std::int64_t> onsets(const std::vector<std::int16_t>& samples, int rate) {
        OnsetDetector detector(3277, rate / 50);
        detector.feed(samples.data(), samples.size());
        return detector.onsets();
    }

private:
    std::string m_name;
    int m_rate;
    std::string m_folder;
    std::string m_wav;
    std::string m_module;
    std::string m_underrunFile;
    std::string m_lagFile;
    std::vector<Settings::Stall> m_underruns;
    std::vector<Settings::Stall> m_lags;
    std::unique_ptr<ChildProcess> m_reader;
    std::int64_t m_startNs = 0;
    bool m_ready = false;
};
