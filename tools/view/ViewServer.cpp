#include "ViewServer.h"

#include "ViewPage.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace orrery::view {

namespace {

// The page polls for frames; more than this many a second would only load
// the run's thread with copies nobody sees.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
// A frame's header: sequence, time, energy error, steps per second, count,
// finished, the followed body, the positions' origin (x, y, z) and two spare
// slots, as little-endian doubles.
constexpr std::size_t kHeaderDoubles = 12;
// Bounds on what a client may send. Each header line is bounded by
// cpp-httplib itself (8 KiB); these bound their number and the body.
constexpr std::size_t kMostHeaders = 64;
constexpr std::size_t kMostBody = 1024;
// Serving threads: enough for a few tabs; further clients queue.
constexpr std::size_t kServingThreads = 4;
// Where the page's files name the token.
constexpr std::string_view kTokenMark = "__TOKEN__";

std::string RandomToken() {
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int word = 0; word < 8; ++word) {
        const std::uint32_t bits = device();
        for (int nibble = 0; nibble < 4; ++nibble) token += kHex[(bits >> (4 * nibble)) & 15u];
    }
    return token;  // 128 random bits
}

bool SameToken(const std::string& given, const std::string& token) {
    // Compared in time that does not depend on where they first differ.
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t k = 0; k < token.size(); ++k) {
        difference |= static_cast<unsigned char>(given[k] ^ token[k]);
    }
    return difference == 0;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path + " (three.js of Debian's libjs-three)");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void Secure(httplib::Response& response) {
    // The page loads nothing from anywhere but this server.
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                        "connect-src 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Cache-Control", "no-store");
    response.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

ViewServer::ViewServer(const ServerConfig& config)
    : server_(std::make_unique<httplib::Server>()), token_(RandomToken()) {
    three_ = ReadWhole(config.threeDirectory + "/build/three.min.js");
    controls_ = ReadWhole(config.threeDirectory + "/examples/js/controls/OrbitControls.js");

    server_->new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
    server_->set_payload_max_length(kMostBody);
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(2, 0);
    server_->set_keep_alive_timeout(2);
    server_->set_keep_alive_max_count(100);
    Route();

    port_ = config.port == 0 ? server_->bind_to_any_port(config.address)
                             : (server_->bind_to_port(config.address, config.port) ? config.port : -1);
    if (port_ <= 0) {
        throw std::runtime_error("the view cannot listen on " + config.address + ":" + std::to_string(config.port));
    }
    const std::string host = config.address.find(':') != std::string::npos ? "[" + config.address + "]" : config.address;
    url_ = "http://" + host + ":" + std::to_string(port_) + "/?token=" + token_;
    // The socket listens from bind on: a client that connects before the
    // thread accepts waits in the backlog.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listenEnded_ = true;
    });
    // The server's stop() ends only an accept loop that has started: one that
    // came before it (a run shorter than the thread's start) would be lost and
    // the loop would then wait forever. So the view is up before it is used.
    while (!server_->is_running() && !listenEnded_) std::this_thread::yield();
}

ViewServer::~ViewServer() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

void ViewServer::Route() {
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        Secure(response);
        if (request.headers.size() > kMostHeaders) {
            response.status = 431;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!SameToken(request.get_param_value("token"), token_)) {
            response.status = 403;
            response.set_content("forbidden: this view needs its token\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Only the page's own files, by exact name: no folder is mounted.
    for (std::size_t k = 0; k < kPageFileCount; ++k) {
        const PageFile& file = kPageFiles[k];
        const std::string path = std::strcmp(file.name, "index.html") == 0 ? "/" : std::string("/") + file.name;
        std::string content(reinterpret_cast<const char*>(file.data), file.size);
        // The page names its scripts with the token that it was served with.
        for (auto at = content.find(kTokenMark); at != std::string::npos; at = content.find(kTokenMark, at)) {
            content.replace(at, kTokenMark.size(), token_);
        }
        server_->Get(path, [content = std::move(content), type = file.type](const httplib::Request&,
                                                                            httplib::Response& response) {
            response.set_content(content, type);
        });
    }
    server_->Get("/three.min.js", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(three_, "text/javascript");
    });
    server_->Get("/OrbitControls.js", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(controls_, "text/javascript");
    });
    server_->Get("/frame", [this](const httplib::Request& request, httplib::Response& response) {
        std::shared_ptr<const std::string> frame;
        std::uint64_t sequence = 0;
        double stepsPerSecond = 0.0;
        {
            const std::lock_guard lock(frameMutex_);
            frame = frame_;
            sequence = sequence_;
            stepsPerSecond = stepsPerSecond_;
        }
        {
            const std::lock_guard lock(controlMutex_);
            response.set_header("X-Orrery-Paused", paused_ ? "1" : "0");
            response.set_header("X-Orrery-Speed", std::to_string(speed_));
        }
        response.set_header("X-Orrery-Steps-Per-Second", std::to_string(stepsPerSecond));
        // A client that has this frame already gets no body.
        if (!frame || request.get_param_value("after") == std::to_string(sequence)) {
            response.status = 204;
            return;
        }
        // The body shares the frame: the run may publish the next meanwhile.
        response.set_content_provider(
            frame->size(), "application/octet-stream",
            [frame](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(frame->data() + offset, std::min(length, frame->size() - offset));
            });
    });
    server_->Post("/control", [this](const httplib::Request& request, httplib::Response& response) {
        try {
            if (request.has_param("pause")) SetPaused(request.get_param_value("pause") == "1");
            if (request.has_param("speed")) SetSpeed(std::stod(request.get_param_value("speed")));
            if (request.has_param("follow")) SetFollow(std::stoll(request.get_param_value("follow")));
        } catch (const std::exception&) {
            response.status = 400;
            return;
        }
        response.status = 204;
    });
}

bool ViewServer::WantsFrame() const {
    const std::lock_guard lock(frameMutex_);
    return !frame_ || std::chrono::steady_clock::now() - lastFrame_ >= kFrameInterval;
}

void ViewServer::Publish(const FrameInfo& info, const float* positions, const Role* roles, std::size_t count) {
    auto frame = std::make_shared<std::string>();
    frame->resize(kHeaderDoubles * sizeof(double) + count * (3 * sizeof(float) + 1));
    const auto now = std::chrono::steady_clock::now();
    std::uint64_t sequence = 0;
    double rate = 0.0;
    {
        const std::lock_guard lock(frameMutex_);
        sequence = sequence_ + 1;
        if (frame_) {
            const double seconds = std::chrono::duration<double>(now - lastFrame_).count();
            // Smoothed over a few frames.
            if (seconds > 0.0) {
                const double latest = static_cast<double>(info.steps - lastSteps_) / seconds;
                rate = stepsPerSecond_ == 0.0 ? latest : 0.7 * stepsPerSecond_ + 0.3 * latest;
            }
        }
    }
    const double header[kHeaderDoubles] = {static_cast<double>(sequence), info.time, info.energyError, rate,
                                           static_cast<double>(count), info.finished ? 1.0 : 0.0,
                                           static_cast<double>(info.follow), info.centre[0], info.centre[1],
                                           info.centre[2], 0.0, 0.0};
    char* out = frame->data();
    std::memcpy(out, header, sizeof header);
    std::memcpy(out + sizeof header, positions, count * 3 * sizeof(float));
    std::memcpy(out + sizeof header + count * 3 * sizeof(float), roles, count);
    const std::lock_guard lock(frameMutex_);
    frame_ = std::move(frame);
    sequence_ = sequence;
    lastFrame_ = now;
    lastSteps_ = info.steps;
    stepsPerSecond_ = rate;
}

void ViewServer::Pace(std::int64_t steps) {
    std::unique_lock lock(controlMutex_);
    if (paused_) {
        controlChanged_.wait(lock, [this] { return !paused_ || stopped_; });
        paceSteps_ = -1;  // the limit counts afresh after a pause
    }
    if (speed_ <= 0.0 || stopped_) {
        paceSteps_ = -1;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (paceSteps_ < 0) {
        paceSteps_ = steps;
        paceStart_ = now;
        return;
    }
    const auto due = paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(steps - paceSteps_) / speed_));
    // A new request from the page (pause, another speed, stop) ends the wait.
    const double speed = speed_;
    controlChanged_.wait_until(lock, due, [&] { return stopped_ || paused_ || speed_ != speed; });
}

void ViewServer::SetPaused(bool paused) {
    {
        const std::lock_guard lock(controlMutex_);
        paused_ = paused;
    }
    controlChanged_.notify_all();
}

void ViewServer::SetSpeed(double stepsPerSecond) {
    {
        const std::lock_guard lock(controlMutex_);
        // At most a billion steps a second: anything above is no limit at all.
        speed_ = std::isfinite(stepsPerSecond) && stepsPerSecond > 0.0 ? std::min(stepsPerSecond, 1e9) : 0.0;
        paceSteps_ = -1;
    }
    controlChanged_.notify_all();
}

void ViewServer::SetFollow(std::int64_t index) {
    const std::lock_guard lock(controlMutex_);
    follow_ = index >= 0 ? index : -1;
}

std::int64_t ViewServer::Follow() {
    const std::lock_guard lock(controlMutex_);
    return follow_;
}

void ViewServer::Stop() {
    {
        const std::lock_guard lock(controlMutex_);
        stopped_ = true;
    }
    controlChanged_.notify_all();
    if (server_) server_->stop();
}

}  // namespace orrery::view
