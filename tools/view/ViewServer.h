// The live view's web server: serves the view page, three.js and the latest
// frame of a run to a browser on the loopback, from threads of its own. The
// run hands it copies of the bodies' positions between steps and reads the
// page's pause and speed requests back; it never waits on a client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace orrery::view {

// The role a body is drawn in; the page colours each.
enum class Role : std::uint8_t { Attractor = 0, Collidable = 1, TestParticle = 2, Locked = 3 };

struct ServerConfig {
    std::string address = "127.0.0.1";  // loopback unless the user names another
    int port = 0;                       // 0: a free port
    std::string threeDirectory;         // libjs-three's folder, holding build/three.min.js
};

// What the run reports with each frame.
struct FrameInfo {
    double time = 0.0;
    double energyError = 0.0;
    std::int64_t steps = 0;   // steps taken so far
    bool finished = false;    // the last step is done
    // The origin of the positions: the followed body's position, in double,
    // so that the float32 positions keep their digits near it.
    std::int64_t follow = -1;  // its place in the frame, -1 for none
    double centre[3] = {0.0, 0.0, 0.0};
};

class ViewServer {
public:
    // Listens at once; throws std::runtime_error when the address cannot be
    // bound or three.js cannot be read.
    explicit ViewServer(const ServerConfig& config);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // http://ADDRESS:PORT/?token=TOKEN
    const std::string& Url() const { return url_; }
    int Port() const { return port_; }
    const std::string& Token() const { return token_; }

    // Whether a new frame would be looked at: some time has passed since the
    // last one. The run reads its bodies only when this holds.
    bool WantsFrame() const;

    // Publishes a frame: copies count positions (x, y, z each) and roles.
    void Publish(const FrameInfo& info, const float* positions, const Role* roles, std::size_t count);

    // Between steps: blocks while the page has paused the run, and sleeps as
    // long as the page's speed limit asks for, given steps taken so far.
    // Returns at once when neither is asked for.
    void Pace(std::int64_t steps);

    // Requests from the page (also used by tests).
    void SetPaused(bool paused);
    void SetSpeed(double stepsPerSecond);  // 0: as fast as the run goes
    void SetFollow(std::int64_t index);    // -1: none

    // The body the page follows, by its place in the frame; -1 for none.
    std::int64_t Follow();

    // Stops serving; Pace returns and no longer blocks.
    void Stop();

private:
    struct Frame;
    void Route();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listenEnded_{false};  // the serving thread left its accept loop
    std::string token_;
    std::string url_;
    int port_ = 0;
    std::string three_;
    std::string controls_;

    mutable std::mutex frameMutex_;
    std::shared_ptr<const std::string> frame_;  // the encoded latest frame
    std::uint64_t sequence_ = 0;
    std::chrono::steady_clock::time_point lastFrame_{};
    std::int64_t lastSteps_ = 0;
    double stepsPerSecond_ = 0.0;

    std::mutex controlMutex_;
    std::condition_variable controlChanged_;
    bool paused_ = false;
    bool stopped_ = false;
    double speed_ = 0.0;
    std::int64_t follow_ = -1;
    // Pacing: the steps and time from which the speed limit counts.
    std::int64_t paceSteps_ = -1;
    std::chrono::steady_clock::time_point paceStart_{};
};

}  // namespace orrery::view
