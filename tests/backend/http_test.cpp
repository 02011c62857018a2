// The transport's contract on reply bodies, against the stand-in backend over loopback. Any
// transport behind http.hpp must pass these.

#include "http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "standin.hpp"

namespace zorvex::backend::detail {
namespace {

using tools::Fault;
using tools::StandinBackend;
using tools::StandinOptions;
using tools::StreamedBody;

using namespace std::chrono_literals;

// Beyond every socket buffer between the server and the client, so a server that got all of it
// out was read to the end.
constexpr std::uint64_t far_past = 64 * 1024 * 1024;

// Splits `size` into whole runs of the ten-digit filler plus a tail for the remainder: 101 gives
// 10 repeats and the tail "0", 99 gives 9 repeats and "012345678". The body therefore equals
// `first_digits(size)` for any size, without a 64 MiB string having to be built for the largest
// cases.
StreamedBody digits(std::uint64_t size, bool chunked, bool endless = false) {
    StreamedBody body;
    body.filler = "0123456789";
    body.repeats = size / body.filler.size();
    body.tail = std::string("0123456789").substr(0, size % body.filler.size());
    body.chunked = chunked;
    body.endless = endless;
    return body;
}

// The expected side, built byte by byte from the index rather than from the filler. Each byte
// depends on its position, so a reply with a piece lost or repeated inside fails the comparison
// even when its length is right.
std::string first_digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
    return s;
}

TEST(RetryAfter, TheHeaderComesWithTheReplyAndEitherFormIsRead) {
    StandinBackend server{StandinOptions{}};
    Fault fault = Fault::reply(429, R"({"message":"slow down","code":429})");
    fault.retry_after = "120";
    server.set_fault(fault);
    HttpRequest request;
    request.url = server.endpoint() + "/databases/zorvex/collections/races/documents";
    // 429 is not a 2xx status, so this limit governs the reply, not `max_body`. The short JSON
    // body fits well within it.
    request.max_error_body = 1024;
    request.timeouts = {2000ms, 5000ms, {}};
    const auto reply = perform(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value().status, 429);
    // The transport hands the header over as text; turning it into seconds is the separate job of
    // `retry_after_seconds`, tested below.
    EXPECT_EQ(reply.value().retry_after, "120");

    // A fixed clock, 08:00:00 on the day the date cases name, keeps the results independent of
    // when the test runs: 08:01:30 is 90 s ahead, while 07:59:00 lies 60 s back and comes out as
    // 0, not as a negative wait.
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 8h;
    struct Case {
        const char* label;
        const char* value;
        // Zero stands for a real "0", for a date already past and for text that is not accepted,
        // so a caller cannot tell these apart by the result.
        std::chrono::seconds expected;
    } cases[] = {
        {"seconds", "120", 120s},
        {"zero", "0", 0s},
        {"a date ahead", "Thu, 17 Dec 2026 08:01:30 GMT", 90s},
        {"a date past", "Thu, 17 Dec 2026 07:59:00 GMT", 0s},
        {"not a number", "12a", 0s},
        {"negative", "-5", 0s},
        {"too long to be real", "99999999999", 0s},
        {"a date in another form", "Thursday, 17-Dec-26 08:01:30 GMT", 0s},
        {"a month that is none", "Thu, 17 Dec 2026 08:01:30 UTC", 0s},
        {"empty", "", 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(retry_after_seconds(c.value, now), c.expected);
    }
}

TEST(HttpBodyLimit, ABodyIsKeptUpToTheLimitOfItsStatusAndReadNoFurther) {
    StandinBackend server{StandinOptions{}};
    struct Case {
        const char* label;
        int status;
        // `max_body` holds for 2xx and `max_error_body` for other statuses. The rows give the two
        // different values so that using the wrong one shows: the 500 with limits 0 and 100 must
        // keep all 99 bytes.
        std::size_t max_body, max_error_body;
        std::uint64_t size;
        bool chunked, endless;
        std::size_t kept;
        // In this table exactly one of the two is true. The remaining outcome, neither, belongs to
        // a body the server cuts short and has its own test below.
        bool complete, over;
    } cases[] = {
        {"2xx at the limit", 200, 100, 0, 100, false, false, 100, true, false},
        {"2xx at the limit, chunked", 200, 100, 0, 100, true, false, 100, true, false},
        {"2xx one byte past", 200, 100, 0, 101, false, false, 100, false, true},
        {"2xx one byte past, chunked", 200, 100, 0, 101, true, false, 100, false, true},
        {"2xx with a limit of 0 is not read", 201, 0, 100, 10, false, false, 0, false, true},
        {"other status under its own limit", 500, 0, 100, 99, true, false, 99, true, false},
        {"other status one byte past", 404, 100, 10, 11, false, false, 10, false, true},
        {"other status with a limit of 0 is not read", 500, 100, 0, 10, true, false, 0, false,
         true},
        {"far past, never ending", 200, 100, 0, far_past, true, true, 100, false, true},
        {"far past, never ending, limit 0", 200, 0, 0, far_past, false, true, 0, false, true},
        {"far past, Content-Length", 500, 0, 4096, far_past, false, false, 4096, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto body = digits(c.size, c.chunked, c.endless);
        // One server serves all rows, so each sets its own fault before the request, replacing
        // that of the row before.
        server.set_fault(Fault::streamed(c.status, body));
        HttpRequest request;
        request.url = server.endpoint() + "/anything";
        request.timeouts = {2000ms, 5000ms, {}};
        request.max_body = c.max_body;
        request.max_error_body = c.max_error_body;

        const auto reply = perform(request);
        // Stopping at the limit is still a successful exchange: the status and the kept bytes must
        // come back, not an error.
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply.value().status, c.status);
        // Fatal on purpose: with a wrong length there is no point in comparing the contents, and a
        // failure would print both strings.
        ASSERT_EQ(reply.value().body.size(), c.kept);
        EXPECT_EQ(reply.value().body, first_digits(c.kept));
        EXPECT_EQ(reply.value().body_complete, c.complete);
        EXPECT_EQ(reply.value().body_over_limit, c.over);
        // Only the huge bodies can prove that reading stopped. A body of 101 bytes may leave the
        // server whole, into socket buffers, even if the client never reads its last byte.
        if (c.size == far_past) {
            EXPECT_LT(server.streamed_bytes(), body.repeats * body.filler.size());
        }
    }
}

TEST(HttpBodyLimit, ABodyCutShortByTheServerIsIncompleteButNotOverTheLimit) {
    StandinBackend server{StandinOptions{}};
    // The server delivers 20 of the 40 bytes. The limit of 100 lies above even the full length, so
    // it cannot be what ended the read.
    server.set_fault(Fault::reply(500, first_digits(40)).truncated());
    HttpRequest request;
    request.url = server.endpoint() + "/anything";
    request.max_error_body = 100;
    const auto reply = perform(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value().status, 500);
    EXPECT_EQ(reply.value().body, first_digits(20));
    EXPECT_FALSE(reply.value().body_complete);
    // Together the two flags tell the causes apart: incomplete and over means the limit stopped
    // the read, incomplete and not over means the connection did.
    EXPECT_FALSE(reply.value().body_over_limit);
}

TEST(BackendPhrase, StandardPhrasesAndTheUnknownMark) {
    // Besides numbers nobody assigned, the unknown ones include 0, which is no HTTP status at all,
    // and 306, which the HTTP standard keeps reserved as unused.
    const std::pair<long, const char*> cases[] = {
        {200, "OK"},
        {201, "Created"},
        {302, "Found"},
        {401, "Unauthorized"},
        {404, "Not Found"},
        {409, "Conflict"},
        {418, "I'm a teapot"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {511, "Network Authentication Required"},
        {0, "<unknown status code>"},
        {299, "<unknown status code>"},
        {306, "<unknown status code>"},
        {419, "<unknown status code>"},
        {999, "<unknown status code>"},
    };
    for (const auto& [code, phrase] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(reason_phrase(code), phrase);
    }
}

}  // namespace
}  // namespace zorvex::backend::detail
