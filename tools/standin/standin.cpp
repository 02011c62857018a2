#include "standin.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>

namespace zorvex::tools {
namespace {

// Appwrite's default page of a list.
constexpr size_t page_size = 25;
// This name is fixed, while the race collection's name comes from the options. answer() knows
// these two and refuses others.
constexpr std::string_view seasons_collection = "zorvex_seasons";
// Sent with every reply unless a fault names another type.
constexpr const char* json_content_type = "application/json; charset=UTF-8";
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Hands httplib the bytes of one connection and keeps what it has consumed, so that the header
// block can be recorded as it was sent: httplib's own header map is sorted by name.
class RecordingStream final : public httplib::Stream {
  public:
    // Only borrows the socket: process_and_close_socket closes it.
    RecordingStream(int sock, int read_timeout_ms, int write_timeout_ms)
        : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

    // Bytes already in the buffer count as readable. Polling the socket for them would wait in
    // vain, since they have left it.
    bool is_readable() const override {
        return off_ < buf_.size() || wait(POLLIN, read_timeout_ms_);
    }
    bool is_writable() const override { return !dropped_ && wait(POLLOUT, write_timeout_ms_); }

    // Serves from the buffer and refills it only when it is used up. Returns -1 on a timeout, an
    // error or a dropped connection, and 0 when the peer has closed. Every byte handed out is also
    // added to consumed_.
    ssize_t read(char* ptr, size_t size) override {
        if (off_ == buf_.size()) {
            if (dropped_ || !wait(POLLIN, read_timeout_ms_)) return -1;
            // One recv may take in more than the current request, such as the start of the next
            // one; what is left over stays in the buffer for later reads.
            buf_.resize(4096);
            ssize_t n;
            do {
                n = ::recv(sock_, buf_.data(), buf_.size(), 0);
            } while (n < 0 && errno == EINTR);
            // Reset before the result is looked at, so that off_ and the cleared buffer agree at 0
            // after a failure. A stale off_ above the buffer's size would make the subtraction
            // below wrap around.
            off_ = 0;
            if (n <= 0) {
                buf_.clear();
                return n;
            }
            buf_.resize(static_cast<size_t>(n));
        }
        // May give less than was asked for. With 4096 bytes buffered and 4090 handed out, a
        // request for 100 gets 6.
        const size_t n = std::min(size, buf_.size() - off_);
        std::memcpy(ptr, buf_.data() + off_, n);
        consumed_.append(buf_.data() + off_, n);
        off_ += n;
        return static_cast<ssize_t>(n);
    }

    using httplib::Stream::write;
    // May write less than size, as send does, and returns the count taken. MSG_NOSIGNAL turns a
    // closed peer into an error return, so a host program without a SIGPIPE handler is not killed.
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // True when a client sent its next request without waiting for the reply and part of it has
    // been read already.
    bool has_buffered_bytes() const { return off_ < buf_.size(); }

    // The header lines of the request whose head was consumed last, in their order.
    HeaderList header_lines() const {
        HeaderList headers;
        size_t pos = consumed_.find('\n');  // past the request line
        // pos is the newline that ends the previous line, so each pass starts one past it.
        while (pos != std::string::npos && pos + 1 < consumed_.size()) {
            const size_t start = pos + 1;
            size_t end = consumed_.find('\n', start);
            std::string_view line(consumed_.data() + start,
                                  (end == std::string::npos ? consumed_.size() : end) - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // The blank line ends the head; bytes after it would belong to the body.
            if (line.empty()) break;
            const size_t colon = line.find(':');
            std::string_view name = line.substr(0, colon);
            // A line without a colon is kept whole as a name with an empty value. Otherwise blanks
            // around the value go: "Host:  a " gives "Host" and "a".
            std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            headers.emplace_back(name, value);
            pos = end;
        }
        return headers;
    }
    // Has to run after each request, because header_lines() takes the first line of consumed_ for
    // the request line.
    void forget_consumed() { consumed_.clear(); }

    // Ends the connection without a reply.
    void drop() {
        // The flag makes later reads and writes fail, so httplib cannot send a reply after the
        // handler returns. The descriptor stays open here and is closed by
        // process_and_close_socket.
        dropped_ = true;
        ::shutdown(sock_, SHUT_RDWR);
    }
    bool dropped() const { return dropped_; }

  private:
    // A timeout and a failed poll both give false. A hang-up gives true, and the recv or send that
    // follows reports it. After an interruption the full timeout starts again.
    bool wait(short events, int timeout_ms) const {
        pollfd p{sock_, events, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, timeout_ms);
        } while (rc < 0 && errno == EINTR);
        return rc > 0;
    }

    // Takes getpeername or getsockname, which share a signature. When the query fails, ip and port
    // keep the values the caller gave them.
    template <class Query>
    void address_of(Query query, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (query(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    int sock_;
    int read_timeout_ms_;
    int write_timeout_ms_;
    // Bytes before off_ have been handed out, those from off_ on are still to be read; off_ never
    // exceeds the size.
    std::string buf_;
    size_t off_ = 0;
    std::string consumed_;
    bool dropped_ = false;
};

// What the handler of the current connection needs from the stream; a connection is served
// from start to end on one worker thread.
thread_local RecordingStream* current_stream = nullptr;
// Filled when a request's head has been read, and moved out by handle() on the same thread.
thread_local HeaderList current_headers;

// Replaces httplib's handling of an accepted socket. The socket belongs to this override from then
// on, so the loop inside leaves by break, not return, and the closing at the end is reached.
class RecordingServer final : public httplib::Server {
  private:
    // Mirrors httplib's own keep-alive loop, reading through a RecordingStream.
    bool process_and_close_socket(socket_t sock) override {
        // Joins the two parts of httplib's timeout into the milliseconds poll wants: 2 s and
        // 500000 us give 2500.
        const int read_ms = static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000);
        const int write_ms =
            static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000);
        RecordingStream strm(sock, read_ms, write_ms);
        current_stream = &strm;
        bool ok = false;
        // Each pass serves one request. On the last one allowed, left is 1, and httplib is told to
        // close the connection after it.
        for (size_t left = keep_alive_max_count_; left > 0 && next_request_arrives(strm, sock);
             --left) {
            bool connection_closed = false;
            // httplib runs this callback once the head is parsed and before it calls the handler,
            // so handle() finds the headers of its own request.
            ok = process_request(strm, left == 1, connection_closed, [&strm](httplib::Request&) {
                current_headers = strm.header_lines();
            });
            strm.forget_consumed();
            if (!ok || connection_closed || strm.dropped()) break;
        }
        // strm dies with this function while the worker thread goes on to other connections, so
        // the pointer must not outlast it.
        current_stream = nullptr;
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    // Waits for the next request on a kept-alive connection, in short slices so that a stop is
    // noticed promptly.
    bool next_request_arrives(const RecordingStream& strm, int sock) const {
        // Polling would not show a request that is already in the buffer.
        if (strm.has_buffered_bytes()) return true;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        // httplib's stop() invalidates svr_sock_. Waking every 50 ms to look at it keeps an idle
        // connection from holding up a stop for the whole keep-alive time.
        while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
            pollfd p{sock, POLLIN, 0};
            const int rc = ::poll(&p, 1, 50);
            if (rc > 0) return true;
            // An interrupted poll is simply tried again until the deadline; other errors end the
            // connection.
            if (rc < 0 && errno != EINTR) return false;
        }
        return false;
    }
};

// What answer() decides. handle() adds the headers, because those may come from a fault.
struct Reply {
    int status = 200;
    std::string body;
};

// The code serves twice, as the HTTP status and as a member of the body.
Reply appwrite_error_of(const char* version, int code, const std::string& type,
                        const std::string& message) {
    nlohmann::json e{{"message", message}, {"code", code}, {"type", type}, {"version", version}};
    return {code, e.dump()};
}

// Finds the first header of that name, ignoring case as HTTP asks. The flag tells a missing header
// from an empty one, since both return empty text.
std::string header_value(const HeaderList& headers, std::string_view name, bool& present) {
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            present = true;
            return v;
        }
    }
    present = false;
    return {};
}

// Appwrite's format: 2026-12-16T03:00:00.000+00:00.
std::string appwrite_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const auto secs = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part below a second: 1700000000123 ms gives 123.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// Appwrite's rule for custom ids: at most 36 of a-z, A-Z, 0-9, '.', '-', '_', not starting
// with one of the three special characters.
bool valid_custom_id(const std::string& id) {
    if (id.empty() || id.size() > 36) return false;
    if (id[0] == '.' || id[0] == '-' || id[0] == '_') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which bytes above
        // 127 have where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

// Takes a bare array or an object with a "documents" array, the form of a saved list reply.
// Anything else, null included, counts as no seasons rather than an error.
nlohmann::json season_list(const nlohmann::json& documents) {
    if (documents.is_array()) return documents;
    if (documents.is_object()) {
        const auto it = documents.find("documents");
        if (it != documents.end() && it->is_array()) return *it;
    }
    return nlohmann::json::array();
}

// Returns JSON text, quotes included, with invalid UTF-8 replaced by U+FFFD. A plain dump() would
// throw on such bytes.
std::string lossy(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Meant for reading, not for restoring: replaced bytes are lost, whereas remote::request_to_json
// keeps them as hex.
nlohmann::json RecordedRequest::to_json() const {
    // Going through dump() with the replacing handler keeps a non-UTF-8 body writable as JSON.
    auto clean = [](const std::string& s) { return nlohmann::json::parse(lossy(s)); };
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [name, value] : headers) h.push_back({clean(name), clean(value)});
    return {
        {"method", clean(method)}, {"path", clean(path)}, {"headers", h}, {"body", clean(body)}};
}

// Holds the server and everything it shares with the public class, whose methods reach into these
// fields directly and take mutex_ themselves where it is needed.
class StandinBackend::Impl {
  public:
    // Fills the season documents before any thread exists, so no lock is taken.
    explicit Impl(StandinOptions options)
        : options_(std::move(options)), rng_(std::random_device{}()) {
        set_seasons(options_.seasons);
    }

    // Sends every path of the registered methods to handle(), so an unknown route gets Appwrite's
    // error object instead of httplib's bare 404. Throws when the port cannot be bound, and
    // returns only once the server is running.
    void start(int port) {
        server_.Get(".*",
                    [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        server_.Post(".*",
                     [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        server_.Put(".*",
                    [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        server_.Patch(".*",
                      [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        server_.Delete(".*",
                       [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        server_.Options(".*",
                        [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        // httplib reports the port it chose in the first case but only success in the second,
        // hence the two ways to set port_.
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
            if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1 to any port");
        } else {
            if (!server_.bind_to_port("127.0.0.1", port)) {
                throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
            }
            port_ = port;
        }
        // Binding comes before the thread so that a failure throws in the caller, with no thread
        // left to join.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // httplib's stop() does nothing until the listening loop has begun.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Holds mutex_ or runs before the server starts.
    void set_seasons(const nlohmann::json& documents) {
        // Replaces the whole collection, including documents that clients have created in it.
        auto& seasons = stored_[std::string(seasons_collection)];
        seasons.clear();
        for (const auto& doc : season_list(documents)) seasons.push_back(doc);
    }

    // May be called repeatedly: explicitly and again by the destructor. A later call returns at
    // once, even while the first is still joining the thread.
    void stop() {
        {
            // The flag is set under the mutex so that a handler about to wait cannot miss it. The
            // lock ends before the join below, because handlers need the mutex to finish.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        // Wakes handlers held by a delay or a fault that never replies. Without it the join would
        // wait for them, in the second case forever.
        cv_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Runs on a connection's worker thread. Records the request first, so even one that gets no
    // reply shows up in requests(). Then it applies the fault's waits and picks the reply: a
    // streamed body, the fault's own status, or what answer() gives.
    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordingStream* strm = current_stream;
        // The target keeps the query string, which req.path lacks. A moved-from list has no
        // defined content, so it is cleared before the next request.
        RecordedRequest rec{req.method, req.target, std::move(current_headers), req.body};
        current_headers.clear();
        std::optional<Fault> fault;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(rec);
            // All conditions must hold. An empty method or path matches any request, and so does
            // an empty body_contains, because find("") succeeds at 0.
            if (fault_ && (fault_->method.empty() || fault_->method == req.method) &&
                req.body.find(fault_->body_contains) != std::string::npos &&
                (fault_->path_contains.empty() ||
                 req.path.find(fault_->path_contains) != std::string::npos)) {
                // Copied before the count goes down, so the last request to be hit still has its
                // fault. With times at 2 the first match leaves 1, and the second reaches 0 and
                // clears it. A count of 0 is not touched, so that fault stays.
                fault = fault_;
                if (fault_->times > 0 && --fault_->times == 0) fault_.reset();
            }
        }
        // A mutex of its own lets callbacks run one at a time without holding mutex_, so a
        // callback can call requests() without locking itself out. It returns before any reply is
        // sent.
        if (options_.on_request) {
            std::lock_guard lock(listener_mutex_);
            options_.on_request(rec);
        }
        // Handled as usual first: what it stores stays stored whatever reply follows.
        std::optional<Reply> handled;
        // Must run before the lock below is taken, because answer() locks mutex_ itself.
        if (fault && fault->after_handling) handled = answer(req, rec.headers);
        if (fault) {
            std::unique_lock lock(mutex_);
            // Waiting releases mutex_, so other connections are served meanwhile, and a stop ends
            // the delay early.
            if (fault->delay.count() > 0)
                cv_.wait_for(lock, fault->delay, [this] { return stopping_; });
            // Returns only when the backend stops; the check below then drops the connection.
            if (fault->never_reply) cv_.wait(lock, [this] { return stopping_; });
            if (stopping_ || fault->drop_connection) {
                if (strm != nullptr) strm->drop();
                return;
            }
        }
        // A status of 0 leaves the normal answer in place, and a streamed body is used only along
        // with a status.
        if (fault && fault->status != 0 && fault->stream) {
            res.status = fault->status;
            stream_body(*fault->stream, res, strm);
            return;
        }
        // The fault's status comes first, then an answer already computed, then a fresh one. A
        // fault with a status but without after_handling never reaches answer(), so such a request
        // stores or deletes nothing.
        Reply reply = fault && fault->status != 0 ? Reply{fault->status, fault->body}
                      : handled                   ? std::move(*handled)
                                                  : answer(req, rec.headers);
        res.status = reply.status;
        if (fault && !fault->retry_after.empty()) res.set_header("Retry-After", fault->retry_after);
        if (fault && !fault->location.empty()) res.set_header("Location", fault->location);
        // The pointer may lead into the local fault and is good only until this function returns.
        const char* content_type =
            fault && !fault->content_type.empty() ? fault->content_type.c_str() : json_content_type;
        // httplib calls the provider after sending the head, so the wait falls between the head
        // and the body. An empty body has nothing to hold back and skips this.
        if (fault && fault->body_delay.count() > 0 && !reply.body.empty()) {
            // Read before the move in the capture below; the order in which the call's arguments
            // are evaluated is not fixed.
            const size_t size = reply.body.size();
            res.set_content_provider(
                size, content_type,
                [this, body = std::move(reply.body), wait = fault->body_delay](
                    size_t, size_t, httplib::DataSink& sink) {
                    {
                        std::unique_lock lock(mutex_);
                        // Returning false on a stop makes httplib give up the reply with the body
                        // unsent.
                        if (cv_.wait_for(lock, wait, [this] { return stopping_; })) return false;
                    }
                    return sink.write(body.data(), body.size());
                });
            return;
        }
        if (fault && fault->truncate_body) {
            // Promises the full length but sends half: a body of 101 bytes declares 101 and sends
            // 50. An empty one declares 1 and sends none, so the client still sees a reply cut
            // short.
            const size_t declared = std::max<size_t>(reply.body.size(), 1);
            const size_t sent = reply.body.size() / 2;
            res.set_content_provider(
                declared, content_type,
                [body = std::move(reply.body), sent](size_t, size_t, httplib::DataSink& sink) {
                    if (sent > 0) sink.write(body.data(), sent);
                    return false;  // httplib then closes the connection mid-body
                });
            return;
        }
        res.set_content(reply.body, content_type);
    }

    // The body is written piece by piece as the socket takes it; nothing of it is kept.
    void stream_body(const StreamedBody& shape, httplib::Response& res, RecordingStream* strm) {
        // Keeps the progress between calls. It is shared because httplib copies the provider and
        // calls it after stream_body has returned, when the locals are gone.
        struct Writer {
            StreamedBody shape;
            std::string block;  // whole fillers, about 64 KiB of them
            std::uint64_t fillers_left;
            bool head_sent = false;
            bool tail_sent = false;
        };
        auto w = std::make_shared<Writer>();
        w->shape = shape;
        w->fillers_left = shape.repeats;
        // A filler of 100 bytes gives 655 per block, or 65500 bytes. One longer than 64 KiB gives
        // a single copy per block, and an empty one is handled apart to avoid dividing by zero.
        const size_t per_block =
            shape.filler.empty() ? 1 : std::max<size_t>(1, 65536 / shape.filler.size());
        for (size_t i = 0; i < per_block; ++i) w->block += shape.filler;
        // The count starts over with each streamed reply instead of adding up over the backend's
        // life.
        streamed_ = 0;

        // One piece per call; false ends the reply (the client is gone, or the body never ends).
        auto next = [this, w, per_block, strm](httplib::DataSink& sink) {
            auto put = [this, &sink](std::string_view piece) {
                // An empty chunk would end a chunked body.
                if (piece.empty()) return true;
                if (!sink.write(piece.data(), piece.size())) return false;
                // Counted only after the sink has taken the piece, so a failed write adds nothing.
                streamed_ += piece.size();
                return true;
            };
            if (!w->head_sent) {
                // Marked as sent before the write, so that the next call goes on to the fillers.
                w->head_sent = true;
                return put(w->shape.head);
            }
            if (w->fillers_left > 0) {
                // The last block may be shorter. With 1000 repeats of 100 bytes, the first call
                // sends 655 fillers and the second the remaining 345, or 34500 bytes.
                const auto n = std::min<std::uint64_t>(w->fillers_left, per_block);
                w->fillers_left -= n;
                return put(std::string_view(w->block).substr(0, n * w->shape.filler.size()));
            }
            // An endless body stops here once its fillers are out: the reply stays open and the
            // tail is never sent.
            if (w->shape.endless) {
                hold_until_hang_up(strm);
                return false;
            }
            if (!w->tail_sent) {
                w->tail_sent = true;
                if (!put(w->shape.tail)) return false;
            }
            // done() writes the chunk that ends a chunked body. With a declared length httplib
            // stops by itself once that many bytes are out.
            if (w->shape.chunked) sink.done();
            return true;
        };
        // A chunked reply carries no length, so the client learns the end only from the last
        // chunk; the other form declares the size up front.
        if (shape.chunked) {
            res.set_chunked_content_provider(
                json_content_type, [next](size_t, httplib::DataSink& sink) { return next(sink); });
        } else {
            res.set_content_provider(
                static_cast<size_t>(shape.size()), json_content_type,
                [next](size_t, size_t, httplib::DataSink& sink) { return next(sink); });
        }
    }

    // Returns when the backend stops or the client has gone, checking every 20 ms. mutex_ is
    // released during each wait, so other requests go on.
    void hold_until_hang_up(RecordingStream* strm) {
        std::unique_lock lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; })) {
            // Without a stream there is no socket to look at, and only a stop ends the wait.
            if (strm == nullptr) continue;
            char c;
            // Peeking leaves any bytes in place for the next read, and MSG_DONTWAIT keeps the call
            // from blocking while mutex_ is held.
            const ssize_t n = ::recv(strm->socket(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            // 0 means the client closed its side. The listed errors only say that nothing has
            // arrived yet, so the connection counts as alive.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return;
        }
    }

    // Which of the two APIs a request names, and its words for things.
    struct Route {
        bool tables = false;  // /tablesdb/{db}/tables/{table}/rows, else the collection route
        // Taken from the path as they stand; answer() compares them with the options only after
        // the scope and the body have been checked.
        std::string db, collection;
        const char* id_param() const { return tables ? "rowId" : "documentId"; }
        const char* noun() const { return tables ? "row" : "document"; }
        const char* list_member() const { return tables ? "rows" : "documents"; }
        const char* parent_meta() const { return tables ? "$tableId" : "$collectionId"; }
    };

    // Decides whether the TablesDB routes exist, which wording errors use, and whether a raceKey
    // clash has an error type of its own.
    bool modern() const { return options_.generation == "1.9"; }

    // Appwrite's error object, with the version of the generation answered as.
    Reply appwrite_error(int code, const std::string& type, const std::string& message) const {
        return appwrite_error_of(modern() ? "1.9.6" : "1.6.2", code, type, message);
    }

    // The order of Appwrite's own checks. Its "api" hooks run first on every route, an unknown
    // one included (its catch-all route belongs to the same group, with the scope "global" that
    // keys and guests hold): the project, then the key (an expired key, then one the project does
    // not know; a missing one makes the request a guest's), then the route's scope. Then come the
    // route's parameters (the custom id), and the action's own steps: the data, the database,
    // the collection, the right to create, the structure, the write.
    Reply answer(const httplib::Request& req, const HeaderList& headers) {
        bool present = false;
        // The call on the left sets present, so the operands must keep this order. The second test
        // refuses a missing header even when the expected project is empty.
        if (header_value(headers, "X-Appwrite-Project", present) != options_.project || !present) {
            return appwrite_error(
                404, "project_not_found",
                "Project with the requested ID could not be found. Please check the value of "
                "the X-Appwrite-Project header to ensure the correct project ID is being used.");
        }
        const std::string key = header_value(headers, "X-Appwrite-Key", present);
        // An empty key counts as no key: the request goes on as a guest's and is not refused as a
        // wrong key.
        const bool guest = !present || key.empty();
        if (!guest && !options_.expired_key.empty() && key == options_.expired_key) {
            return appwrite_error(401, "project_key_expired",
                                  "The project key has expired. Please generate a new key using "
                                  "the Appwrite console.");
        }
        if (!guest && key != options_.api_key) {
            return appwrite_error(
                401, "user_unauthorized",
                "The current user is not authorized to perform the requested action.");
        }

        std::vector<std::string> parts;
        std::string_view path = req.path;
        if (!path.starts_with("/v1/")) return route_not_found();
        path.remove_prefix(4);
        // Splits at each slash and keeps empty parts.
        // "/v1/databases/zorvex/collections/races/documents" gives five: databases, zorvex,
        // collections, races, documents. A trailing slash adds an empty sixth, which the checks
        // below refuse.
        for (size_t start = 0;;) {
            const size_t slash = path.find('/', start);
            parts.emplace_back(
                path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        Route route;
        // A list or a creation names the collection; a deletion names one of its documents too.
        const bool remove = req.method == "DELETE";
        const size_t size = remove ? 6 : 5;
        // The size is compared before any part is read, which keeps the indexes in range, here and
        // in the test that follows.
        const bool collections_route = parts.size() == size && parts[0] == "databases" &&
                                       parts[2] == "collections" && parts[4] == "documents";
        const bool tables_route = modern() && parts.size() == size && parts[0] == "tablesdb" &&
                                  parts[2] == "tables" && parts[4] == "rows";
        if (!(collections_route || tables_route) || parts[1].empty() || parts[3].empty() ||
            (remove && parts[5].empty()) ||
            (req.method != "GET" && req.method != "POST" && !remove)) {
            return route_not_found();
        }
        route.tables = tables_route;
        route.db = parts[1];
        route.collection = parts[3];

        const bool write = req.method == "POST" || remove;
        // Comes before the body is looked at, so a key without the scope gets 401 even when its
        // data is bad too.
        if (auto refused = scope_refusal(route, write, guest)) return *refused;
        nlohmann::json envelope;
        if (write && !remove) {
            // A body that is no JSON object is treated as an empty one and so ends in the
            // missing-data error below.
            envelope = nlohmann::json::parse(req.body, nullptr, false);
            if (envelope.is_discarded() || !envelope.is_object())
                envelope = nlohmann::json::object();
            // Only a wrong id is refused here; a missing one passes and is caught together with
            // the data. "unique()" breaks the rule for custom ids, so it is let through by name,
            // and create() replaces it.
            const auto id = envelope.find(route.id_param());
            if (id != envelope.end() &&
                !(id->is_string() && (*id == "unique()" || valid_custom_id(*id)))) {
                return appwrite_error(
                    400, "general_argument_invalid",
                    std::string("Invalid `") + route.id_param() +
                        "` param: Parameter must contain at most 36 chars. Valid chars are "
                        "a-z, A-Z, 0-9, period, hyphen, and underscore. Can't start with a "
                        "special char");
            }
            // create() reads both the id and the data from the envelope without checking that they
            // exist, so this test has to stay ahead of it.
            const auto data = envelope.find("data");
            if (data == envelope.end() || !data->is_object() || data->empty() ||
                id == envelope.end()) {
                return route.tables
                           ? appwrite_error(
                                 400, "row_missing_data",
                                 "The row data is missing. Try again with row data populated.")
                           : appwrite_error(400, "document_missing_data",
                                            "The document data is missing. Try again with document "
                                            "data populated");
            }
        }
        // From 1.9.5 a DocumentsDB database is not found on the TablesDB or collection routes.
        if (route.db != options_.database || options_.documentsdb) {
            return appwrite_error(
                404, "database_not_found",
                modern() ? "Database with the requested ID '" + route.db + "' could not be found."
                         : std::string("Database not found"));
        }
        if (route.collection != options_.collection && route.collection != seasons_collection) {
            if (route.tables) {
                return appwrite_error(
                    404, "table_not_found",
                    "Table with the requested ID '" + route.collection + "' could not be found.");
            }
            return appwrite_error(
                404, "collection_not_found",
                modern() ? "Collection with the requested ID '" + route.collection +
                               "' could not be found."
                         : std::string("Collection with the requested ID could not be found."));
        }
        // Nothing is readable or creatable by guests: no document carries a permission for them.
        if (guest && write) {
            return appwrite_error(
                401, "user_unauthorized",
                "The current user is not authorized to perform the requested action.");
        }
        // Held to the end of the function, as erase, list and create require. The checks above
        // read only the request and options_, which does not change after construction.
        std::lock_guard lock(mutex_);
        if (remove) return erase(route, parts[5]);
        if (!write) {
            auto filters = query_filters(req);
            // Before 1.5 queries were written another way, which the stand-in does not read.
            if (!filters || (options_.generation == "1.4" && !filters->empty())) {
                return appwrite_error(400, "general_query_invalid", "Invalid query: Syntax error");
            }
            for (const auto& [attribute, values] : *filters) {
                // Refuses a filter on a column the table lacks before any document is compared, so
                // the error appears even when the collection is empty.
                if (!has_column(route.collection, attribute)) {
                    return appwrite_error(
                        400, "general_query_invalid",
                        "Invalid query: Attribute not found in schema: " + attribute);
                }
            }
            // A guest's filters become nullopt, which list() answers with a total of 0 and no
            // documents.
            return list(route, guest ? std::nullopt : std::move(filters));
        }
        return create(route, envelope);
    }

    // The scopes each route takes: the TablesDB routes either set, the collection routes the old
    // one alone. A guest holds both sets.
    std::optional<Reply> scope_refusal(const Route& route, bool write, bool guest) const {
        // Any one of these is enough. A write on the TablesDB route takes rows.write or
        // documents.write, and the error message names both.
        std::vector<std::string> allowed;
        if (route.tables) allowed.push_back(write ? "rows.write" : "rows.read");
        allowed.push_back(write ? "documents.write" : "documents.read");
        if (guest) return std::nullopt;
        for (const auto& scope : allowed) {
            if (std::find(options_.scopes.begin(), options_.scopes.end(), scope) !=
                options_.scopes.end()) {
                return std::nullopt;
            }
        }
        return appwrite_error(401, "general_unauthorized_scope",
                              "app." + options_.project +
                                  "@service.localhost (role: applications) missing scopes (" +
                                  nlohmann::json(allowed).dump() + ")");
    }

    // Also answers a method the route does not take, such as PUT on a list path.
    Reply route_not_found() const {
        return appwrite_error(
            404, "general_route_not_found",
            modern() ? "Route not found. Please ensure the endpoint is configured correctly and "
                       "that the API route is valid for this SDK version. Refer to the API docs "
                       "for more details."
                     : "The requested route was not found. Please refer to the API docs and try "
                       "again.");
    }

    // The queries of a list request as (attribute, values) pairs to match, or nothing when one is
    // no query in the JSON syntax this stand-in reads ("equal" only, as the client asks).
    using Filters = std::vector<std::pair<std::string, nlohmann::json>>;
    // An empty result and nullopt differ: a request without queries gives an empty list of
    // filters, which matches every document, while nullopt marks a query that could not be read.
    static std::optional<Filters> query_filters(const httplib::Request& req) {
        Filters filters;
        for (const auto& [name, value] : req.params) {
            // The prefix covers the array spellings of the parameter, such as "queries[]" and
            // "queries[0]". Other parameters are ignored.
            if (!name.starts_with("queries")) continue;
            const auto query = nlohmann::json::parse(value, nullptr, false);
            if (!query.is_object() || query.value("method", "") != "equal" ||
                !query.contains("attribute") || !query["attribute"].is_string() ||
                !query.contains("values") || !query["values"].is_array()) {
                return std::nullopt;
            }
            // {"method":"equal","attribute":"status","values":["open"]} becomes the pair "status"
            // and ["open"].
            filters.emplace_back(query["attribute"].get<std::string>(), query["values"]);
        }
        return filters;
    }

    // Holds mutex_. Appwrite's default page: the first 25 matches, with the count of all.
    Reply list(const Route& route, std::optional<Filters> filters) {
        nlohmann::json documents = nlohmann::json::array();
        const auto& stored = stored_[route.collection];
        size_t total = 0;
        // Without filters the loop does not run, which gives the empty list a guest sees.
        for (size_t i = 0; filters && i < stored.size(); ++i) {
            const nlohmann::json& doc = stored[i];
            // Every filter must hold, and a filter holds when the member equals any one of its
            // values. A document lacking the member does not match.
            const bool matches = std::all_of(filters->begin(), filters->end(), [&](const auto& f) {
                if (!doc.is_object() || !doc.contains(f.first)) return false;
                return std::find(f.second.begin(), f.second.end(), doc[f.first]) != f.second.end();
            });
            if (!matches) continue;
            // Counting goes on after the page is full: 30 matches give a total of 30 with 25
            // documents.
            if (++total > page_size) continue;
            // Works on a copy, so the members filled in for the reply do not reach the store.
            nlohmann::json copy = doc;
            // Season files may leave out the members every Appwrite document carries.
            if (copy.is_object()) add_missing_meta(copy, route, i + 1);
            documents.push_back(std::move(copy));
        }
        nlohmann::json reply{{"total", total}, {route.list_member(), std::move(documents)}};
        return {200, reply.dump()};
    }

    // emplace adds a member only when it is absent, so what a document already carries wins over
    // these defaults.
    void add_missing_meta(nlohmann::json& doc, const Route& route, size_t sequence) {
        // The time of construction, not of the request, so that repeated lists show the same
        // dates.
        const std::string& now = created_at_;
        // The number is the position in the store: the third document, if it has no id, lists as
        // "doc3", and moves up when an earlier one is deleted.
        doc.emplace("$id", "doc" + std::to_string(sequence));
        doc.emplace("$sequence", std::to_string(sequence));
        if (route.tables) {
            // A document created through one API can be listed through the other. The parent
            // member of the other API is taken out before this one's is added.
            doc.erase("$collectionId");
        } else {
            doc.erase("$tableId");
        }
        doc.emplace(route.parent_meta(), route.collection);
        doc.emplace("$databaseId", options_.database);
        doc.emplace("$createdAt", now);
        doc.emplace("$updatedAt", now);
        doc.emplace("$permissions", nlohmann::json::array());
    }

    // Holds mutex_.
    Reply create(const Route& route, const nlohmann::json& envelope) {
        std::string id = envelope[route.id_param()].get<std::string>();
        if (id == "unique()") id = unique_id();
        const auto& data = envelope["data"];
        // The structure is judged before any clash is looked for, so a malformed document with a
        // taken id gets 400, not 409.
        if (auto refusal = structure_refusal(route, data)) return *refusal;
        auto& stored = stored_[route.collection];
        // Holds for the race collection alone, and only while the option is on. A document without
        // a raceKey clashes with none.
        const bool race_key_taken =
            options_.unique_race_key && route.collection == options_.collection &&
            data.contains("raceKey") &&
            std::any_of(stored.begin(), stored.end(), [&](const nlohmann::json& d) {
                return d.is_object() && d.contains("raceKey") && d["raceKey"] == data["raceKey"];
            });
        // Ids need to be unique only within their own collection, since just its documents are
        // searched.
        const bool id_taken =
            std::any_of(stored.begin(), stored.end(), [&](const nlohmann::json& d) {
                return d.is_object() && d.contains("$id") && d["$id"] == id;
            });
        // One insert: the id's own unique key, declared with the table, is met before any index,
        // so a clash on the id is told as such; a raceKey clash under another id breaks the index.
        // Servers before the unique-constraint types (1.6) call both an existing document.
        if (race_key_taken && !id_taken && modern()) {
            return route.tables
                       ? appwrite_error(409, "row_unique_constraint_violation",
                                        "Row violates a unique column constraint. Try again with "
                                        "different value(s).")
                       : appwrite_error(409, "document_unique_constraint_violation",
                                        "Document violates a unique attribute constraint. Try "
                                        "again with different value(s).");
        }
        if (race_key_taken || id_taken) {
            if (route.tables) {
                return appwrite_error(
                    409, "row_already_exists",
                    "Row with the requested ID '" + id +
                        "' already exists. Try again with a different ID or use ID.unique() "
                        "to generate a unique ID.");
            }
            return appwrite_error(
                409, "document_already_exists",
                modern() ? "Document with the requested ID '" + id +
                               "' already exists. Try again with a different ID or use "
                               "ID.unique() to generate a unique ID."
                         : std::string("Document with the requested ID already exists. Try "
                                       "again with a different ID or use ID.unique() to "
                                       "generate a unique ID."));
        }
        // Starts from the client's data and then sets the server's own members, so a "$id" or a
        // date inside the data is overwritten.
        nlohmann::json doc = data;
        const std::string now = appwrite_timestamp();
        doc["$id"] = id;
        // With three documents stored, the new one gets "4"; the value is text, as in
        // add_missing_meta.
        doc["$sequence"] = std::to_string(stored.size() + 1);
        doc[route.parent_meta()] = route.collection;
        doc["$databaseId"] = options_.database;
        doc["$createdAt"] = now;
        doc["$updatedAt"] = now;
        const auto permissions = envelope.find("permissions");
        // Permissions that are missing or no array are stored as an empty array, not refused.
        doc["$permissions"] = permissions != envelope.end() && permissions->is_array()
                                  ? *permissions
                                  : nlohmann::json::array();
        stored.push_back(doc);
        nlohmann::json stored_copy = doc;
        // What is kept answers either API: the other's parent member is added when listed.
        return {201, stored_copy.dump()};
    }

    // The stand-in keeps no schema, but a member whose name is no valid attribute key can never
    // be an attribute: Appwrite refuses such a document when it checks its structure, after the
    // key, the database and the collection, and before it writes anything. Names beginning with
    // '$' are Appwrite's own members.
    std::optional<Reply> structure_refusal(const Route& route, const nlohmann::json& data) const {
        // Three levels of strictness: schemaless takes anything, a table listed in the schema is
        // checked against its columns, and otherwise only the member names are judged.
        if (options_.schemaless) return std::nullopt;
        if (const nlohmann::json* columns = schema_columns(route.collection)) {
            return schema_refusal(route, *columns, data);
        }
        // Appwrite's structure validator speaks of documents and attributes on either API.
        for (const auto& [name, value] : data.items()) {
            // Borrows the rule for custom ids as the rule for attribute keys: "raceKey" passes,
            // "race key" is refused for its blank.
            if (name.starts_with('$') || valid_custom_id(name)) continue;
            return appwrite_error(
                400, std::string(route.noun()) + "_invalid_structure",
                "Invalid document structure: Unknown attribute: \"" + name + "\"");
        }
        return std::nullopt;
    }

    // Holds mutex_.
    Reply erase(const Route& route, const std::string& id) {
        auto& stored = stored_[route.collection];
        // Compares with the id as stored; a document without one reads as empty text, which never
        // matches because answer() refuses an empty id.
        const auto it = std::find_if(stored.begin(), stored.end(), [&](const nlohmann::json& d) {
            return d.is_object() && d.value("$id", "") == id;
        });
        if (it == stored.end()) {
            return appwrite_error(404, std::string(route.noun()) + "_not_found",
                                  std::string(route.tables ? "Row" : "Document") +
                                      " with the requested ID '" + id + "' could not be found.");
        }
        stored.erase(it);
        // 204 stands for success without content, hence the empty body.
        return {204, ""};
    }

    // Whether a query may name the attribute: Appwrite's own members, and a table's columns when
    // the schema lists the table; the seasons' status is missing in the mode that says so.
    bool has_column(const std::string& table, const std::string& attribute) const {
        if (attribute.starts_with('$')) return true;
        // Comes before the schema is consulted, so the column counts as missing even when the
        // schema lists it.
        if (table == seasons_collection && attribute == "status" && options_.no_status_column)
            return false;
        const nlohmann::json* columns = schema_columns(table);
        // Without a schema for the table nothing is known about its columns, so any attribute may
        // be queried.
        if (columns == nullptr) return true;
        return std::any_of(columns->begin(), columns->end(), [&](const nlohmann::json& c) {
            return c.is_object() && c.value("key", "") == attribute;
        });
    }

    // The columns of a table the schema lists, if it does.
    const nlohmann::json* schema_columns(const std::string& table) const {
        // An unset schema is no object, and every table then counts as unlisted.
        if (!options_.schema.is_object()) return nullptr;
        // Reads both vocabularies, tables with columns and collections with attributes, in any
        // combination. The first match wins.
        for (const char* list : {"tables", "collections"}) {
            const auto tables = options_.schema.find(list);
            if (tables == options_.schema.end() || !tables->is_array()) continue;
            for (const auto& t : *tables) {
                if (!t.is_object() || t.value("$id", "") != table) continue;
                for (const char* member : {"columns", "attributes"}) {
                    const auto columns = t.find(member);
                    // The pointer leads into options_.schema and stays good because the options
                    // are not changed after construction.
                    if (columns != t.end() && columns->is_array()) return &*columns;
                }
            }
        }
        return nullptr;
    }

    // Appwrite's structure check against the table's columns, in its order: every required one
    // present, then no unknown member, then each of its type (and a string within its size).
    std::optional<Reply> schema_refusal(const Route& route, const nlohmann::json& columns,
                                        const nlohmann::json& data) const {
        auto refuse = [&](const std::string& why) {
            return appwrite_error(400, std::string(route.noun()) + "_invalid_structure",
                                  "Invalid document structure: " + why);
        };
        auto column = [&](const std::string& key) -> const nlohmann::json* {
            for (const auto& c : columns) {
                if (c.is_object() && c.value("key", "") == key) return &c;
            }
            return nullptr;
        };
        for (const auto& c : columns) {
            const std::string key = c.value("key", "");
            // Only presence is tested here; a required member that is null passes this step and
            // meets the type check below.
            if (c.value("required", false) && !data.contains(key)) {
                return refuse("Missing required attribute \"" + key + "\"");
            }
        }
        for (const auto& [name, value] : data.items()) {
            if (!name.starts_with('$') && column(name) == nullptr) {
                return refuse("Unknown attribute: \"" + name + "\"");
            }
        }
        // A pass of its own, so that an unknown member is reported ahead of a wrong type even when
        // it comes later in the data.
        for (const auto& [name, value] : data.items()) {
            if (name.starts_with('$')) continue;
            // Cannot be null: the pass above has refused every name without a column.
            const nlohmann::json* c = column(name);
            const std::string type = c->value("type", "");
            // The size is compared in bytes, so "é" counts as 2 in UTF-8, and a string column
            // without a size fits only empty text. An integer column refuses 3.0, while a double
            // one accepts 3. Null fits none of the four named types; columns of other types accept
            // any value.
            const bool fits = type == "string" ? value.is_string() &&
                                                     value.get_ref<const std::string&>().size() <=
                                                         c->value("size", std::size_t{0})
                              : type == "integer" ? value.is_number_integer()
                              : type == "double"  ? value.is_number()
                              : type == "boolean" ? value.is_boolean()
                                                  : true;
            if (!fits)
                return refuse("Attribute \"" + name +
                              "\" has invalid type. Value must be a valid " + type);
        }
        return std::nullopt;
    }

    // Like Appwrite's ID.unique(): 13 hex digits of the clock and 7 random ones.
    std::string unique_id() {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        char text[32];
        // Eight digits of seconds, five of microseconds (999999 is f423f, so five are enough) and
        // seven for 28 random bits make 20 characters, within the 36 an id may have. rng_ is
        // guarded by mutex_, which create() holds.
        std::snprintf(text, sizeof text, "%08llx%05llx%07llx",
                      static_cast<unsigned long long>(us / 1000000),
                      static_cast<unsigned long long>(us % 1000000),
                      static_cast<unsigned long long>(rng_() & 0xFFFFFFF));
        return text;
    }

    // Not changed after construction, which is why connection threads read it without a lock.
    StandinOptions options_;
    RecordingServer server_;
    std::thread thread_;
    // Set before the listening thread starts and left alone after, so port() and endpoint() need
    // no lock.
    int port_ = 0;
    const std::string created_at_ = appwrite_timestamp();

    // Guards stopping_, fault_, requests_, stored_ and rng_. It is not recursive, so a method that
    // runs with it held must not call one that locks it.
    mutable std::mutex mutex_;
    // Notified by stop() alone; the waits use it to sleep for a time or until the backend ends.
    std::condition_variable cv_;
    bool stopping_ = false;
    std::optional<Fault> fault_;
    // Grows with every request for the life of the backend; nothing here empties it.
    std::vector<RecordedRequest> requests_;
    // Documents by collection name, in the order they were added, which is also the order they are
    // listed in.
    std::map<std::string, std::vector<nlohmann::json>> stored_;
    std::mt19937_64 rng_;
    std::mutex listener_mutex_;
    // Atomic because a connection thread adds to it while streamed_bytes() reads it, neither
    // holding mutex_.
    std::atomic<std::uint64_t> streamed_{0};
};

// When this returns, the server accepts connections and port() is final. If the port cannot be
// bound, the exception passes through and impl_ is freed.
StandinBackend::StandinBackend(StandinOptions options, int port)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    impl_->start(port);
}

// The listening thread must be joined before Impl goes away, because destroying a joinable
// std::thread terminates the program.
StandinBackend::~StandinBackend() {
    impl_->stop();
}

void StandinBackend::stop() {
    impl_->stop();
}

int StandinBackend::port() const {
    return impl_->port_;
}

// Ends in the "/v1" that answer() expects in front of every route.
std::string StandinBackend::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port_) + "/v1";
}

// Replaces the current fault together with its count, and nullopt clears it. A request that has
// already taken its copy goes on with the old one.
void StandinBackend::set_fault(std::optional<Fault> fault) {
    std::lock_guard lock(impl_->mutex_);
    impl_->fault_ = std::move(fault);
}

// Takes the lock that Impl::set_seasons expects its caller to hold once the server runs.
void StandinBackend::set_seasons(nlohmann::json documents) {
    std::lock_guard lock(impl_->mutex_);
    impl_->set_seasons(documents);
}

// Returns a copy, so the caller can look through it while further requests are being recorded.
std::vector<RecordedRequest> StandinBackend::requests() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->requests_;
}

std::uint64_t StandinBackend::streamed_bytes() const {
    return impl_->streamed_.load();
}

// Gives the race collection alone, as stored, without the members that list() fills in. Uses find
// because operator[] cannot serve a const map; before the first access to the collection there is
// no entry, and the result is empty.
std::vector<nlohmann::json> StandinBackend::documents() const {
    std::lock_guard lock(impl_->mutex_);
    const auto it = impl_->stored_.find(impl_->options_.collection);
    return it == impl_->stored_.end() ? std::vector<nlohmann::json>{} : it->second;
}

}  // namespace zorvex::tools
