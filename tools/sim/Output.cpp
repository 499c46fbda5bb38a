#include "Output.h"

#include "Errors.h"

#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace orrery::sim {

namespace {

// The temporary file that an interrupted run removes: set while a writer has
// it open. Signals that end the program (Ctrl-C, kill, a closed terminal, a
// reader of the output that went away) would otherwise leave it behind.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::atomic<const char*> removeOnSignal{nullptr};
struct sigaction previousActions[std::size(kEndingSignals)];

// Runs in the signal handler: only async-signal-safe calls. Removes the file,
// then dies of the same signal, so that the shell sees the usual status.
extern "C" void RemoveTemporaryAndDie(int signal) {
    if (const char* path = removeOnSignal.load()) unlink(path);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signal, &defaultAction, nullptr);
    raise(signal);
}

void RemoveOnSignal(const char* path) {
    removeOnSignal.store(path);
    for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
        struct sigaction action {};
        action.sa_handler = RemoveTemporaryAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(kEndingSignals[k], nullptr, &previousActions[k]);
        // A signal that the program was started to ignore (nohup) stays ignored.
        if (previousActions[k].sa_handler != SIG_IGN) sigaction(kEndingSignals[k], &action, nullptr);
    }
}

void KeepOnSignal() {
    for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
        sigaction(kEndingSignals[k], &previousActions[k], nullptr);
    }
    removeOnSignal.store(nullptr);
}

// The time left, as a user reads it: "42 s", "3 min 20 s", "2 h 05 min".
std::string Remaining(double seconds) {
    if (!(seconds >= 0.0) || seconds > 1e9) return "unknown";
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[48];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%lld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, (s % 3600) / 60);
    }
    return text;
}

// How often a batch log gets a progress line.
constexpr auto kLogInterval = std::chrono::seconds(5);

}  // namespace

TrajectoryWriter::TrajectoryWriter(const std::string& path) : path_(path), temporary_(path + ".tmp") {
    // The rename at the end would fail onto a directory: say so now, before
    // the run rather than after it.
    struct stat target {};
    if (stat(path_.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        throw RunError("cannot write " + path_ + ": " + std::strerror(EISDIR));
    }
    file_ = std::fopen(temporary_.c_str(), "w");
    if (file_ == nullptr) throw RunError("cannot write " + path_ + ": " + std::strerror(errno));
    RemoveOnSignal(temporary_.c_str());
    std::fputs("time,body,x,y,z,vx,vy,vz\n", file_);
}

TrajectoryWriter::~TrajectoryWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
        std::remove(temporary_.c_str());
        KeepOnSignal();
    }
}

void TrajectoryWriter::Write(double time, const std::vector<std::string>& names, const std::vector<BodyState>& states) {
    // %.17g: every double comes back bit for bit when the file is read.
    for (std::size_t k = 0; k < states.size(); ++k) {
        const BodyState& s = states[k];
        std::fprintf(file_, "%.17g,%s,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", time, names[k].c_str(), s.position.x,
                     s.position.y, s.position.z, s.velocity.x, s.velocity.y, s.velocity.z);
    }
    if (std::ferror(file_)) throw RunError("cannot write " + temporary_ + ": " + std::strerror(errno));
}

void TrajectoryWriter::Commit() {
    const bool failed = std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed || !closed) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary_.c_str());
        KeepOnSignal();
        throw RunError("cannot write " + temporary_ + ": " + reason);
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary_.c_str());
        KeepOnSignal();
        throw RunError("cannot rename " + temporary_ + " to " + path_ + ": " + reason);
    }
    // Only now: a signal before the rename still removes the temporary file.
    KeepOnSignal();
}

ProgressBar::ProgressBar(std::int64_t total, bool wanted)
    : total_(total), active_(wanted), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()),
      lastDraw_(start_) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(std::int64_t done) {
    if (!active_) return;
    const Clock::time_point now = Clock::now();
    if (terminal_) {
        if (now - lastDraw_ < std::chrono::milliseconds(100) && done < total_) return;
    } else if (now - lastDraw_ < kLogInterval || done >= total_) {
        return;  // a log line every few seconds, none for the end: the summary follows
    }
    lastDraw_ = now;
    const double fraction = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    const std::string left = Remaining(rate > 0.0 ? static_cast<double>(total_ - done) / rate : -1.0);
    if (!terminal_) {
        std::fprintf(stderr, "progress: %d%% (%lld/%lld steps), %.4g steps/s, ETA %s\n",
                     static_cast<int>(fraction * 100.0), static_cast<long long>(done),
                     static_cast<long long>(total_), rate, left.c_str());
        std::fflush(stderr);
        return;
    }
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    char bar[kWidth + 1];
    for (int k = 0; k < kWidth; ++k) bar[k] = k < filled ? '#' : '.';
    bar[kWidth] = '\0';
    // \033[K: a shorter line leaves nothing of the longer one before it.
    std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld steps  %.0f steps/s  ETA %s\033[K", bar,
                 static_cast<int>(fraction * 100.0), static_cast<long long>(done), static_cast<long long>(total_),
                 rate, left.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (!active_ || !terminal_ || !drawn_) return;
    // Clear the line so the summary starts on a clean one.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace orrery::sim
