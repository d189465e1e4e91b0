#pragma once

// End-to-end mirroring runs: the simulated device with its mirroring
// server, connected through the in-process adb server, and client_main
// called on the main thread as the app calls it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adb_fixture.h"
#include "devsim/device_simulator.h"

// Every status reported through the app's hook, in order.
class StatusLog {
  public:
    StatusLog();
    ~StatusLog();
    std::vector<int> all() const;
    bool contains(int status) const;
    // Waits (bounded) until `status` has been reported.
    bool wait_for(int status, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cond_;
    std::vector<int> statuses_;
};

class MirrorRunTest : public ClientAdbTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the device with this mirroring server and connects it to adb.
    void StartMirrorDevice(devsim::MirrorOptions mirror);

    // client_main with "vistle" and these words; the serial is added.
    int RunClient(const std::vector<std::string>& words);

    // The same run, ended as its user ends it (SDL_QUIT) once `done` holds:
    // checked every 10 ms from a thread of its own, so that a test waits for
    // what it checks (frames recorded or shown) instead of giving the run a
    // fixed time that a loaded machine may eat. Past `limit` the run is ended
    // all the same, and the test finds too little of what it waited for.
    int RunClientUntil(const std::vector<std::string>& words, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(90));

    // Empties SDL's event queue, as the app does before each run.
    static void FlushEvents();

    // A file in HOME, a fresh temporary folder.
    static std::string path(const std::string& name);

    devsim::DeviceSimulator* device_ = nullptr;
    std::unique_ptr<StatusLog> statuses_;
};

// What a recording holds, read back with libavformat and libavcodec.
struct RecordedVideo {
    std::string muxer;
    int streams = 0;
    int width = 0;
    int height = 0;
    int frames = 0;  // decoded
    int64_t first_pts_us = -1;
    int64_t last_pts_us = -1;
    int64_t least_frame_gap_us = -1;  // between two frames in file order; -1: fewer than two
    int64_t duration_us = 0;  // of the whole file
    bool bars_match = false;  // the device's colour bars seen in the last frame
    std::vector<int> audio_codecs;  // AVCodecID of each audio stream
    std::string audio_extradata;    // of the first audio stream
};

RecordedVideo read_recording(const std::string& path);

// Names of the process's threads now.
std::vector<std::string> thread_names();
