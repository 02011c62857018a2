// zorvex-standin: the stand-in Appwrite server as a program, for end-to-end tests and demos.
// Prints {"port":N} as its first stdout line, serves until SIGINT or SIGTERM, then exits 0.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "standin.hpp"

namespace {

// --help sends this text to stdout and the program exits 0; a bad option sends it to stderr after
// its own message and the program exits 2. The option loop in main is a separate list, so a new
// option has to be added in both places.
constexpr const char* usage =
    "usage: zorvex-standin [options]\n"
    "  --port N            port on 127.0.0.1 (0, the default, picks a free one)\n"
    "  --port-file FILE    also write the bound port to FILE (written whole, then renamed)\n"
    "  --record FILE       write every request received as one JSON line, flushed per line\n"
    "  --project ID        expected X-Appwrite-Project (default zorvex-test)\n"
    "  --key KEY           expected X-Appwrite-Key (default test-key)\n"
    "  --database ID       database id (default zorvex)\n"
    "  --collection ID     race collection id (default races)\n"
    "  --seasons FILE      season documents: a JSON array, or an object with \"documents\"\n"
    "  --no-unique         accept a repeated raceKey\n"
    "  --schema FILE       check rows against the tables of an appwrite.config.json\n"
    "  --schemaless        store any member, as a database without a schema does\n"
    "  --documentsdb       the database is a DocumentsDB one on 1.9.5+: 404 database_not_found\n"
    "  --expired-key KEY   another key of the project, expired: 401 project_key_expired\n"
    "  --no-status-column  the season table lacks status: a query on it is 400\n"
    "  --generation G      the Appwrite release answered as: 1.9 (TablesDB routes, the default)\n"
    "                      1.6 (collection routes only) or 1.4 (nor JSON queries)\n"
    "  --scopes LIST       the key's scopes, comma-separated (default\n"
    "                      rows.read,rows.write,documents.read,documents.write)\n"
    "  --fault-status N    answer every request with status N ...\n"
    "  --fault-body TEXT   ... and this body\n"
    "  --fault-path TEXT   ... only for requests whose path holds TEXT\n"
    "  --fault-location U  ... with this Location header\n"
    "  --fault-content-type T  ... with this Content-Type\n"
    "  --delay-ms N        wait N ms before answering\n"
    "  --never-reply       never answer\n"
    "  --drop-connection   close every connection without a reply\n"
    "  --truncate-body     close every connection halfway through the reply body\n";

// Returns the exit status so that main can write "return fail_usage(...)". A wrong command line
// gives 2, a failure while opening files or binding gives 1, so a caller can tell them apart.
int fail_usage(const std::string& message) {
    std::cerr << "zorvex-standin: " << message << "\n" << usage;
    return 2;
}

// stoi stops at the first character that is no digit, so the count of characters used decides:
// "80x" uses 2 of 3 and is refused. Empty or overflowing text makes stoi throw, which also becomes
// false. After a false result out may already hold the leading number, so callers must not use it.
bool parse_int(std::string_view text, int& out) {
    try {
        size_t used = 0;
        out = std::stoi(std::string(text), &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    zorvex::tools::StandinOptions options;
    zorvex::tools::Fault fault;
    bool has_fault = false;
    int port = 0;
    std::string port_file, record_file;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i on to the option's value, and the loop's own ++i then steps past it. The next
        // argument is taken whatever it looks like: "--key --port" sets the key to "--port".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](int& out) {
            std::string text;
            return value(text) && parse_int(text, out);
        };
        int n = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        } else if (arg == "--port") {
            if (!number(port) || port < 0 || port > 65535)
                return fail_usage("--port needs 0 to 65535");
        } else if (arg == "--port-file") {
            if (!value(port_file)) return fail_usage("--port-file needs a file");
        } else if (arg == "--record") {
            if (!value(record_file)) return fail_usage("--record needs a file");
        } else if (arg == "--project") {
            if (!value(options.project)) return fail_usage("--project needs a value");
        } else if (arg == "--key") {
            if (!value(options.api_key)) return fail_usage("--key needs a value");
        } else if (arg == "--database") {
            if (!value(options.database)) return fail_usage("--database needs a value");
        } else if (arg == "--collection") {
            if (!value(options.collection)) return fail_usage("--collection needs a value");
        } else if (arg == "--seasons") {
            std::string file;
            if (!value(file)) return fail_usage("--seasons needs a file");
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            // With exceptions off, bad JSON comes back as a discarded value. Reading through
            // rdbuf() leaves the state of "in" alone, so !in below tells of a failed open, and an
            // empty file shows up as a discarded value.
            options.seasons = nlohmann::json::parse(text.str(), nullptr, false);
            if (!in || options.seasons.is_discarded())
                return fail_usage("cannot read JSON from " + file);
        } else if (arg == "--schema") {
            std::string file;
            if (!value(file)) return fail_usage("--schema needs a file");
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            options.schema = nlohmann::json::parse(text.str(), nullptr, false);
            // A discarded value is no object either, so this one test covers bad JSON and JSON of
            // the wrong kind. The seasons need only parse, because season_list() turns other
            // shapes into an empty list.
            if (!in || !options.schema.is_object())
                return fail_usage("cannot read JSON from " + file);
        } else if (arg == "--schemaless") {
            options.schemaless = true;
        } else if (arg == "--documentsdb") {
            options.documentsdb = true;
        } else if (arg == "--expired-key") {
            if (!value(options.expired_key)) return fail_usage("--expired-key needs a value");
        } else if (arg == "--no-status-column") {
            options.no_status_column = true;
        } else if (arg == "--generation") {
            if (!value(options.generation) ||
                (options.generation != "1.4" && options.generation != "1.6" &&
                 options.generation != "1.9")) {
                return fail_usage("--generation needs 1.4, 1.6 or 1.9");
            }
        } else if (arg == "--scopes") {
            std::string list;
            if (!value(list)) return fail_usage("--scopes needs a list");
            // The given list replaces the default scopes instead of adding to them; an empty list
            // leaves the key with none.
            options.scopes.clear();
            for (size_t start = 0; start <= list.size();) {
                // Without a further comma the piece runs to the end of the list. For "a,,b" the
                // pieces start at 0, 2 and 3: "a" is kept, the empty one is skipped, "b" is kept,
                // and start becomes 5, past the size of 4, which ends the loop.
                const size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start) options.scopes.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (arg == "--no-unique") {
            options.unique_race_key = false;
        } else if (arg == "--fault-status") {
            // 0 is kept out of the range because handle() reads a fault status of 0 as "keep the
            // normal answer".
            if (!number(n) || n < 100 || n > 999)
                return fail_usage("--fault-status needs 100 to 999");
            fault.status = n;
            has_fault = true;
        } else if (arg == "--fault-body") {
            // The text is sent only together with a fault status other than 0; handle() ignores it
            // otherwise.
            if (!value(fault.body)) return fail_usage("--fault-body needs a text");
            has_fault = true;
        } else if (arg == "--fault-path") {
            // The path, location and content type only refine a fault. They do not set has_fault,
            // so on their own they arm nothing.
            if (!value(fault.path_contains)) return fail_usage("--fault-path needs a text");
        } else if (arg == "--fault-location") {
            if (!value(fault.location)) return fail_usage("--fault-location needs a URL");
        } else if (arg == "--fault-content-type") {
            if (!value(fault.content_type)) return fail_usage("--fault-content-type needs a type");
        } else if (arg == "--delay-ms") {
            if (!number(n) || n < 0) return fail_usage("--delay-ms needs a number");
            fault.delay = std::chrono::milliseconds(n);
            has_fault = true;
        } else if (arg == "--never-reply") {
            fault.never_reply = has_fault = true;
        } else if (arg == "--drop-connection") {
            fault.drop_connection = has_fault = true;
        } else if (arg == "--truncate-body") {
            fault.truncate_body = has_fault = true;
        } else {
            return fail_usage("unknown option " + std::string(arg));
        }
    }

    // The server's threads inherit this mask, so the signals reach only sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Without this, writing to a closed pipe or socket would end the process; now the write fails
    // with an error instead.
    signal(SIGPIPE, SIG_IGN);

    // Declared outside the try block so that it outlives the backend, whose connection threads
    // write to it through the reference captured below.
    std::ofstream record;
    if (!record_file.empty()) {
        record.open(record_file, std::ios::binary | std::ios::trunc);
        if (!record) {
            std::cerr << "zorvex-standin: cannot write " << record_file << "\n";
            return 1;
        }
        // The backend calls this under a lock of its own, one request at a time, so lines from
        // parallel connections do not mix. The flush lets a test read a line while the program
        // still runs.
        options.on_request = [&record](const zorvex::tools::RecordedRequest& request) {
            record << request.to_json().dump() << '\n';
            record.flush();
        };
    }

    try {
        // The constructor binds and starts serving before it returns, and throws when the port
        // cannot be had, which ends in exit status 1 below.
        zorvex::tools::StandinBackend backend(std::move(options), port);
        // The server already listens here, but the port is announced only after the fault is in
        // place, so a client that waits for the announcement meets the fault from its first
        // request.
        if (has_fault) backend.set_fault(fault);
        if (!port_file.empty()) {
            const std::filesystem::path target(port_file);
            std::filesystem::path partial = target;
            partial += ".partial";
            // The temporary stream is closed at the end of this statement, so the content is
            // complete before the rename. A test that polls for the target name therefore never
            // reads a half-written port.
            std::ofstream(partial) << backend.port() << '\n';
            std::error_code ec;
            std::filesystem::rename(partial, target, ec);
            if (ec) {
                std::cerr << "zorvex-standin: cannot write " << port_file << ": " << ec.message()
                          << "\n";
                // Leaving the try block destroys the backend, which stops its server and joins its
                // thread.
                return 1;
            }
        }
        // endl flushes, which matters when stdout is a pipe: a parent waiting for this line would
        // otherwise not get it. The port file is already in place by now.
        std::cout << nlohmann::json{{"port", backend.port()}}.dump() << std::endl;

        int received = 0;
        // sigwait returns 0 once one of the blocked signals has arrived; any other result is an
        // error and the wait begins again.
        while (sigwait(&stop_signals, &received) != 0) {
        }
        backend.stop();
    } catch (const std::exception& e) {
        std::cerr << "zorvex-standin: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
