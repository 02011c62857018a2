#pragma once
// Settings that point the watcher at an in-process stand-in backend.

#include <filesystem>

#include "standin.hpp"
#include "zorvex/config/watch_config.hpp"

namespace zorvex::testing {

inline config::WatchConfig standin_config(const tools::StandinBackend& server,
                                          const tools::StandinOptions& options,
                                          const std::filesystem::path& log_dir) {
    config::WatchConfig cfg;
    cfg.appwrite_endpoint = server.endpoint();
    cfg.appwrite_project = options.project;
    cfg.appwrite_api_key = options.api_key;
    cfg.db_id = options.database;
    cfg.collection_id = options.collection;
    cfg.ryujinx_log_dir = log_dir.string();
    // Fixed values keep race keys predictable, as in T1-20261214200001-A-P.
    cfg.player_name = "P";
    cfg.tournament_id = "T1";
    return cfg;
}

}  // namespace zorvex::testing
