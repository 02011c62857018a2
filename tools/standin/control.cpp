// zorvex-standin-control: runs stand-in backends on 127.0.0.1 on behalf of test programs that
// cannot embed one, such as the Windows edition's tests under Wine (the stand-in needs
// cpp-httplib, which exists for Linux only). Prints {"port":N} as its first stdout line, serves
// the control interface on that port until SIGINT or SIGTERM, then stops every backend.
//
//   POST   /backends                 options (remote_protocol.hpp) -> {"id","port"}
//   POST   /backends/{id}/fault      a fault or null
//   POST   /backends/{id}/seasons    season documents
//   GET    /backends/{id}/requests   the recorded requests
//   GET    /backends/{id}/documents  the stored race documents
//   GET    /backends/{id}/streamed   {"bytes": streamed_bytes()}
//   POST   /backends/{id}/stop       stop serving
//   POST   /backends/{id}/delete     stop and forget
//
// Only GET and POST: the other end speaks through the program's own transport, which sends
// nothing else.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "remote_protocol.hpp"
#include "standin.hpp"

namespace {

using zorvex::tools::StandinBackend;
namespace remote = zorvex::tools::remote;

class Backends {
  public:
    std::pair<int, int> add(zorvex::tools::StandinOptions options) {
        auto backend = std::make_shared<StandinBackend>(std::move(options));
        std::lock_guard lock(mutex_);
        const int id = ++last_id_;
        const int port = backend->port();
        backends_[id] = std::move(backend);
        return {id, port};
    }
    std::shared_ptr<StandinBackend> find(int id) {
        std::lock_guard lock(mutex_);
        const auto it = backends_.find(id);
        return it == backends_.end() ? nullptr : it->second;
    }
    void remove(int id) {
        std::shared_ptr<StandinBackend> gone;
        {
            std::lock_guard lock(mutex_);
            const auto it = backends_.find(id);
            if (it == backends_.end()) return;
            gone = std::move(it->second);
            backends_.erase(it);
        }
        gone->stop();
    }
    void stop_all() {
        std::map<int, std::shared_ptr<StandinBackend>> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(backends_);
        }
        for (auto& [id, backend] : all) backend->stop();
    }

  private:
    std::mutex mutex_;
    int last_id_ = 0;
    std::map<int, std::shared_ptr<StandinBackend>> backends_;
};

void reply_json(httplib::Response& res, const nlohmann::json& value) {
    res.set_content(value.dump(), "application/json");
}

// Runs `action` on the backend named in the path, or answers 404 / 400.
template <class Action>
void with_backend(Backends& backends, const httplib::Request& req, httplib::Response& res,
                  Action action) {
    try {
        const auto backend = backends.find(std::stoi(req.matches[1]));
        if (!backend) {
            res.status = 404;
            return;
        }
        action(*backend);
    } catch (const std::exception& e) {
        res.status = 400;
        res.set_content(e.what(), "text/plain");
    }
}

}  // namespace

int main() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Backends backends;
    httplib::Server server;
    server.Post("/backends", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            const auto [id, port] =
                backends.add(remote::options_from_json(nlohmann::json::parse(req.body)));
            reply_json(res, {{"id", id}, {"port", port}});
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(e.what(), "text/plain");
        }
    });
    server.Post(R"(/backends/(\d+)/fault)",
                [&](const httplib::Request& req, httplib::Response& res) {
                    with_backend(backends, req, res, [&](StandinBackend& b) {
                        b.set_fault(remote::fault_from_json(nlohmann::json::parse(req.body)));
                    });
                });
    server.Post(R"(/backends/(\d+)/seasons)",
                [&](const httplib::Request& req, httplib::Response& res) {
                    with_backend(backends, req, res, [&](StandinBackend& b) {
                        b.set_seasons(nlohmann::json::parse(req.body));
                    });
                });
    server.Get(R"(/backends/(\d+)/requests)",
               [&](const httplib::Request& req, httplib::Response& res) {
                   with_backend(backends, req, res, [&](StandinBackend& b) {
                       nlohmann::json all = nlohmann::json::array();
                       for (const auto& r : b.requests()) all.push_back(remote::request_to_json(r));
                       reply_json(res, all);
                   });
               });
    server.Get(R"(/backends/(\d+)/documents)",
               [&](const httplib::Request& req, httplib::Response& res) {
                   with_backend(backends, req, res,
                                [&](StandinBackend& b) { reply_json(res, b.documents()); });
               });
    server.Get(R"(/backends/(\d+)/streamed)",
               [&](const httplib::Request& req, httplib::Response& res) {
                   with_backend(backends, req, res, [&](StandinBackend& b) {
                       reply_json(res, {{"bytes", b.streamed_bytes()}});
                   });
               });
    server.Post(R"(/backends/(\d+)/stop)",
                [&](const httplib::Request& req, httplib::Response& res) {
                    with_backend(backends, req, res, [&](StandinBackend& b) { b.stop(); });
                });
    server.Post(R"(/backends/(\d+)/delete)", [&](const httplib::Request& req, httplib::Response&) {
        backends.remove(std::stoi(req.matches[1]));
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "zorvex-standin-control: cannot bind 127.0.0.1\n";
        return 1;
    }
    std::thread serving([&] { server.listen_after_bind(); });
    std::cout << nlohmann::json{{"port", port}}.dump() << std::endl;

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    server.stop();
    serving.join();
    backends.stop_all();
    return 0;
}
