// What the host writes: the trajectory CSV and the progress bar.
#pragma once

#include "Diagnostics.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orrery::sim {

// Writes "time,body,x,y,z,vx,vy,vz" rows into FILE.tmp and renames it to FILE
// only on Commit, so that a failed run leaves no file that looks complete;
// without Commit the destructor removes the temporary file, and while it is
// open SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it before they end the
// program. A FILE that is a directory is refused at once.
class TrajectoryWriter {
public:
    explicit TrajectoryWriter(const std::string& path);
    ~TrajectoryWriter();
    TrajectoryWriter(const TrajectoryWriter&) = delete;
    TrajectoryWriter& operator=(const TrajectoryWriter&) = delete;

    void Write(double time, const std::vector<std::string>& names, const std::vector<BodyState>& states);
    void Commit();

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

// Progress on stderr. On a terminal: a one-line bar with steps per second
// and the time left, redrawn at most ten times a second. Otherwise (a batch
// job's log): a line "progress: ..." every few seconds, so that a long run
// shows it is alive without filling the log.
class ProgressBar {
public:
    ProgressBar(std::int64_t total, bool wanted);
    ~ProgressBar();
    void Update(std::int64_t done);
    void Finish();

private:
    using Clock = std::chrono::steady_clock;
    std::int64_t total_;
    bool active_;
    bool terminal_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

}  // namespace orrery::sim
