// Peak resident memory of the backend calls facing an oversized reply, served on loopback by the
// stand-in backend as it is generated. One case per run, since the peak only ever grows:
//
//   reply_memory error-500 [MiB] [--chunked]   an upload answered 500 with a MiB-sized body; the
//                                              error text then goes to the debug log as the
//                                              watcher writes it
//   reply_memory season-list [MiB] [--chunked] a valid JSON season list of MiB, its active
//                                              season last
//
// The debug log is written in a temporary folder and echoed to stderr: send stderr to /dev/null.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "standin.hpp"
#include "zorvex/backend/appwrite.hpp"
#include "zorvex/platform/debug_log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zorvex;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

tools::StreamedBody body_of(std::string_view which, std::uint64_t bytes, bool chunked) {
    tools::StreamedBody body;
    body.chunked = chunked;
    if (which == "error-500") {
        body.filler = "<p>Internal Server Error: the upstream answered with something odd.</p>\n";
    } else {
        body.head = R"({"total":1000000,"documents":[)";
        body.filler =
            R"({"$id":"season-old","status":"closed","seasonId":"2025-s1","name":"Saison"},)";
        body.tail = R"({"$id":"season-now","status":"active","seasonId":"2026-s1"}]})";
    }
    const std::uint64_t fixed = body.head.size() + body.tail.size();
    body.repeats = bytes > fixed ? (bytes - fixed) / body.filler.size() : 0;
    return body;
}

int usage() {
    std::fprintf(stderr, "usage: reply_memory error-500|season-list [MiB] [--chunked]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string which = argv[1];
    if (which != "error-500" && which != "season-list") return usage();
    const double mib = argc > 2 ? std::atof(argv[2]) : 200.0;
    const bool chunked = argc > 3 && std::string_view(argv[3]) == "--chunked";
    const auto bytes = static_cast<std::uint64_t>(mib * 1024 * 1024);

    const fs::path dir =
        fs::temp_directory_path() / ("zorvex-reply-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);

    const backend::TransportScope transport;
    int code = 0;
    {
        tools::StandinBackend server{tools::StandinOptions{}};
        const auto body = body_of(which, bytes, chunked);
        server.set_fault(tools::Fault::streamed(which == "error-500" ? 500 : 200, body));

        config::WatchConfig cfg;
        cfg.appwrite_endpoint = server.endpoint();
        cfg.appwrite_project = "zorvex-test";
        cfg.appwrite_api_key = "test-key";
        cfg.db_id = "zorvex";
        cfg.collection_id = "races";
        cfg.season_id = "season-default";

        const double before = peak_rss_mib();
        const auto start = std::chrono::steady_clock::now();
        std::size_t result_bytes = 0;
        std::string result;
        if (which == "error-500") {
            const auto refused = backend::create_document(cfg, "{}", "unique()");
            if (refused) {
                // What the watcher does with the text: a log line, its echo, and an event payload.
                platform::debug_log("  → ❌ push error: " + refused->text);
                const std::string event = "❌ push error: " + refused->text;
                result_bytes = refused->text.size();
                result = event.substr(0, 60);
            } else {
                code = 1;
            }
        } else {
            // What the watcher does with the lookup: a log line, and the season it keeps.
            const backend::SeasonLookup lookup = backend::look_up_active_season(cfg);
            platform::debug_log(backend::season_log_line(lookup));
            result = lookup.season;
            result_bytes = result.size();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "%s %g MiB %s: peak RSS %.1f MiB (%.1f MiB before the call), %.2f s, result %zu "
            "bytes "
            "(%s), server sent %.1f MiB\n",
            which.c_str(), mib, chunked ? "chunked" : "Content-Length", peak_rss_mib(), before,
            seconds, result_bytes, result.c_str(),
            static_cast<double>(server.streamed_bytes()) / 1048576.0);
    }
    std::error_code ec;
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir, ec);
    return code;
}
