// The stand-in Appwrite server, driven by an independent HTTP client (cpp-httplib) and by raw
// sockets where the exact bytes on the wire matter.

#include "standin.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace zorvex::tools {
namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::MatchesRegex;
using testing::Pair;

// Project and key that a server with default options accepts. Cases about bad credentials spell
// out their own headers instead.
const httplib::Headers auth{{"X-Appwrite-Project", "zorvex-test"}, {"X-Appwrite-Key", "test-key"}};
const std::string races = "/v1/databases/zorvex/collections/races/documents";
const std::string seasons = "/v1/databases/zorvex/collections/zorvex_seasons/documents";

// Body of a create request on the documents route. As an id, "unique()" asks the server to
// generate one; other text is taken as a custom id and checked. The rows route names its id member
// differently and needs another helper.
std::string envelope(const std::string& id, const json& data) {
    return json{{"documentId", id}, {"data", data}}.dump();
}

// Sends `request` as is on a fresh connection and returns everything the server answers.
std::string raw_exchange(int port, const std::string& request) {
    // The reply is read until the server closes the connection, so the last request must carry
    // "Connection: close"; otherwise the read goes on waiting. A failed connect or an incomplete
    // send gives an empty string, which the callers' searches then report.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // `MSG_NOSIGNAL` makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the whole test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buf[4096];
        // `recv` returns 0 when the peer closes and a negative value on error; both end the loop
        // and keep what has arrived. Status lines and headers stay in the text, for several
        // replies one after another.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

class StandinTest : public testing::Test {
  protected:
    // Declared before the client, whose constructor asks it for the port; members are also
    // destroyed in reverse, so the client goes first. GoogleTest builds a new fixture for each
    // test, so stored documents do not carry over.
    StandinBackend server{
        StandinOptions{.seasons = json::array({{{"seasonId", "s1"}, {"status", "active"}}})}};
    httplib::Client client{"127.0.0.1", server.port()};
};

TEST_F(StandinTest, CreateAnswersTheStoredDocumentTheWayAppwriteDoes) {
    // The non-ASCII track name checks that UTF-8 text survives the way in and out.
    const auto res =
        client.Post(races, auth, envelope("unique()", {{"raceKey", "k1"}, {"track", "Île"}}),
                    "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=UTF-8");
    const auto doc = json::parse(res->body);
    EXPECT_EQ(doc["raceKey"], "k1");
    EXPECT_EQ(doc["track"], "Île");
    // The placeholder "unique()" must not be stored; a generated id of 20 hex digits takes its
    // place.
    EXPECT_THAT(doc["$id"].get<std::string>(), MatchesRegex("[0-9a-f]{20}"));
    EXPECT_EQ(doc["$collectionId"], "races");
    EXPECT_EQ(doc["$databaseId"], "zorvex");
    // Milliseconds are required, and the zone is written as "+00:00", not "Z".
    EXPECT_THAT(
        doc["$createdAt"].get<std::string>(),
        MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+00:00"));
    EXPECT_EQ(doc["$updatedAt"], doc["$createdAt"]);
    EXPECT_EQ(doc["$permissions"], json::array());
    // The stored document equals the answer in full, the members starting with "$" included, and
    // it is the only one.
    EXPECT_THAT(server.documents(), ElementsAre(doc));
}

TEST_F(StandinTest, ListsSeasonsWithTotalAndDocumentMembers) {
    const auto res = client.Get(seasons, auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto list = json::parse(res->body);
    EXPECT_EQ(list["total"], 1);
    ASSERT_EQ(list["documents"].size(), 1u);
    EXPECT_EQ(list["documents"][0]["seasonId"], "s1");
    EXPECT_EQ(list["documents"][0]["$collectionId"], "zorvex_seasons");
    EXPECT_TRUE(list["documents"][0].contains("$id"));

    // Seasons may come as an object with a "documents" member as well as the bare array the
    // fixture uses. The new list replaces the old one: the total becomes 2, not 3.
    server.set_seasons(
        json{{"documents", json::array({{{"seasonId", "s2"}}, {{"seasonId", "s3"}}})}});
    EXPECT_EQ(json::parse(client.Get(seasons, auth)->body)["total"], 2);
}

TEST_F(StandinTest, ErrorsAreAppwriteErrorObjects) {
    // Some rows settle an order as well. "_bad" with empty data would also be missing data, yet
    // the id is what gets reported. The doubled slash in the unknown route is not collapsed into a
    // valid path.
    struct Case {
        const char* label;
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        int code;
        std::string type;
    } cases[] = {
        {"wrong key",
         "GET",
         seasons,
         {{"X-Appwrite-Project", "zorvex-test"}, {"X-Appwrite-Key", "nope"}},
         "",
         401,
         "user_unauthorized"},
        // Without a key the request is a guest's, who may create nothing here.
        {"missing key",
         "POST",
         races,
         {{"X-Appwrite-Project", "zorvex-test"}},
         envelope("unique()", json{{"raceKey", "k"}}),
         401,
         "user_unauthorized"},
        {"wrong project",
         "GET",
         seasons,
         {{"X-Appwrite-Project", "other"}, {"X-Appwrite-Key", "test-key"}},
         "",
         404,
         "project_not_found"},
        {"unknown database", "GET", "/v1/databases/nope/collections/races/documents", auth, "", 404,
         "database_not_found"},
        {"unknown collection", "POST", "/v1/databases/zorvex/collections/laps/documents", auth,
         envelope("unique()", json{{"raceKey", "k"}}), 404, "collection_not_found"},
        {"unknown route", "GET", "/v1//databases/zorvex/collections/races/documents", auth, "", 404,
         "general_route_not_found"},
        // Appwrite reads the parameters from the body: without them the data is missing.
        {"body is not JSON", "POST", races, auth, "{", 400, "document_missing_data"},
        {"data is not an object", "POST", races, auth,
         R"json({"documentId":"unique()","data":[]})json", 400, "document_missing_data"},
        {"data is empty", "POST", races, auth, envelope("unique()", json::object()), 400,
         "document_missing_data"},
        {"documentId missing", "POST", races, auth, R"({"data":{"raceKey":"k"}})", 400,
         "document_missing_data"},
        {"documentId not allowed", "POST", races, auth, envelope("_bad", json::object()), 400,
         "general_argument_invalid"},
        // A custom id is a parameter, refused before any lookup.
        {"documentId not allowed, unknown database", "POST",
         "/v1/databases/nope/collections/races/documents", auth,
         envelope("_bad", json{{"raceKey", "k"}}), 400, "general_argument_invalid"},
        {"member that can never be an attribute", "POST", races, auth,
         envelope("unique()", json{{"raceKey", "k"}, {"not a key", 1}}), 400,
         "document_invalid_structure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only "GET" is told apart; any other method in the table would be sent as a POST.
        const auto res = c.method == "GET"
                             ? client.Get(c.path, c.headers)
                             : client.Post(c.path, c.headers, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.code);
        const auto error = json::parse(res->body);
        // The body repeats the HTTP status as a number, so both must agree.
        EXPECT_EQ(error["code"], c.code);
        EXPECT_EQ(error["type"], c.type);
        // The wording and the version are left open here; only their presence as strings counts.
        EXPECT_TRUE(error["message"].is_string());
        EXPECT_TRUE(error["version"].is_string());
    }
    // All rows went to the same server, so one check at the end shows that no refused create left
    // a document behind.
    EXPECT_TRUE(server.documents().empty());
}

TEST(Standin, RepeatedRaceKeyOrIdIsAConflictUnlessTheIndexIsOff) {
    // One insert meets the id's own key before the raceKey index: the same id is told as an
    // existing row, the same raceKey under another id as a unique constraint broken, except on a
    // server from before that type (1.6), which calls both an existing document.
    struct Case {
        const char* generation;
        // Chooses the route, the name of the id member and with it the prefix of the expected
        // types, "row_" or "document_".
        bool tables;
        bool unique;
        const char* race_key_clash;  // the type, or nullptr for a second row stored
        const char* id_clash;
    } cases[] = {
        {"1.9", false, true, "document_unique_constraint_violation", "document_already_exists"},
        {"1.9", true, true, "row_unique_constraint_violation", "row_already_exists"},
        {"1.6", false, true, "document_already_exists", "document_already_exists"},
        {"1.9", true, false, nullptr, "row_already_exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.generation) + (c.tables ? " rows" : " documents") +
                     (c.unique ? "" : ", no index"));
        // Generation and index are options given at construction, so each row gets a server of its
        // own, which also starts with nothing stored.
        StandinBackend server(
            StandinOptions{.unique_race_key = c.unique, .generation = c.generation});
        httplib::Client client("127.0.0.1", server.port());
        const std::string path = c.tables ? "/v1/tablesdb/zorvex/tables/races/rows" : races;
        auto post = [&](const std::string& id, const std::string& key) {
            // nlohmann/json turns a braced list of pairs that start with a string into an object,
            // so the double braces around `raceKey` make `data` an object rather than an array.
            const json body{{c.tables ? "rowId" : "documentId", id}, {"data", {{"raceKey", key}}}};
            return client.Post(path, auth, body.dump(), "application/json");
        };
        // The row that every later request in this case collides with.
        EXPECT_EQ(post("race-1", "k")->status, 201);
        // A new id with the same `raceKey`: only the index can object, so with the index off this
        // is stored as a second row.
        const auto second = post("unique()", "k");
        if (c.race_key_clash == nullptr) {
            EXPECT_EQ(second->status, 201);
        } else {
            EXPECT_EQ(second->status, 409);
            EXPECT_EQ(json::parse(second->body)["type"], c.race_key_clash);
        }
        // The same id and the same raceKey: the race sent again.
        const auto again = post("race-1", "k");
        // Now both the id and, where the index is on, the `raceKey` clash. The id's type must win,
        // as `race_key_clash` differs from it on a 1.9 server.
        EXPECT_EQ(again->status, 409);
        EXPECT_EQ(json::parse(again->body)["type"], c.id_clash);
        // The same id with a fresh `raceKey`: the id alone is enough for the conflict.
        EXPECT_EQ(json::parse(post("race-1", "other")->body)["type"], c.id_clash);
        // "race-1" is always there; the second row exists only where the index is off. The refused
        // repeats add nothing.
        EXPECT_EQ(server.documents().size(), c.unique ? 1u : 2u);
        EXPECT_EQ(server.documents()[0]["$id"], "race-1");
    }
}

// Appwrite's order of checks, from its source: the "api" hooks on every route, the unknown one
// included (project, expired key, unknown key, scope), then the route's parameters (the id),
// then the action (data, database, table, the right to create, structure: required members,
// then unknown ones, then types). Each request below fails several checks; the first one in
// that order answers.
TEST(Standin, ChecksRunInAppwritesOrder) {
    // Both columns are required, and `raceKey` comes first. A row lacking it is told about
    // "raceKey" before anything is said of a wrong `rank`.
    const json schema = {
        {"tables",
         json::array(
             {{{"$id", "races"},
               {"columns",
                json::array(
                    {{{"key", "raceKey"}, {"type", "string"}, {"size", 16}, {"required", true}},
                     {{"key", "rank"}, {"type", "integer"}, {"required", true}}})}}})}};
    const std::string rows = "/v1/tablesdb/zorvex/tables/races/rows";
    // Neither the database nor the table exists, so the answer shows which of the two is looked up
    // first.
    const std::string rows_elsewhere = "/v1/tablesdb/nope/tables/laps/rows";
    // Matches the `expired_key` option set for every server below; without that option it would be
    // just another unknown key.
    const httplib::Headers expired{{"X-Appwrite-Project", "zorvex-test"},
                                   {"X-Appwrite-Key", "old-key"}};
    const httplib::Headers wrong_key{{"X-Appwrite-Project", "zorvex-test"},
                                     {"X-Appwrite-Key", "nope"}};
    // With no key at all the key checks have nothing to refuse, so a guest gets as far as the
    // table lookup and fails only at the right to create.
    const httplib::Headers guest{{"X-Appwrite-Project", "zorvex-test"}};
    // An empty `{}` as data names no column, which makes it the missing data case as well.
    auto row = [](const std::string& id, const json& data) {
        return json{{"rowId", id}, {"data", data}}.dump();
    };
    // Breaks all three structure rules at once: `raceKey` is missing, "not a key" is unknown and
    // `rank` is text instead of an integer.
    const json bad_member = {{"not a key", 1}, {"rank", "x"}};
    // Each mode other than `plain` changes a single server option, so a row's outcome can be
    // traced to that one change.
    enum Mode { plain, old_server, no_scopes, documentsdb, no_status };
    struct Case {
        const char* label;
        Mode mode;
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        int code;
        std::string type;
        // Left empty, the text is not compared. It is given where one type covers several causes,
        // as "row_invalid_structure" does for a missing and an unknown column.
        std::string message = {};  // when it matters
    } cases[] = {
        {"project before the key and the route",
         plain,
         "POST",
         "/v1/nowhere",
         {{"X-Appwrite-Project", "other"}, {"X-Appwrite-Key", "old-key"}},
         row("_bad", {}),
         404,
         "project_not_found"},
        {"expired key before the route", plain, "POST", "/v1/nowhere", expired, row("_bad", {}),
         401, "project_key_expired",
         "The project key has expired. Please generate a new key using the Appwrite console."},
        {"expired key on a list", plain, "GET", seasons, expired, "", 401, "project_key_expired"},
        {"unknown key before the route", plain, "GET", "/v1/nowhere", wrong_key, "", 401,
         "user_unauthorized"},
        {"route before the scope and the id", old_server, "POST", rows, auth, row("_bad", {}), 404,
         "general_route_not_found"},
        {"scope before the id and the database", no_scopes, "POST", rows_elsewhere, auth,
         row("_bad", {}), 401, "general_unauthorized_scope"},
        {"id before the data and the database", plain, "POST", rows_elsewhere, auth,
         row("_bad", {}), 400, "general_argument_invalid"},
        {"data before the database", plain, "POST", rows_elsewhere, auth, row("r1", {}), 400,
         "row_missing_data"},
        {"database before the table", plain, "POST", rows_elsewhere, auth, row("r1", bad_member),
         404, "database_not_found"},
        {"DocumentsDB database on a 1.9.5+ server", documentsdb, "POST",
         "/v1/tablesdb/zorvex/tables/laps/rows", auth, row("r1", bad_member), 404,
         "database_not_found", "Database with the requested ID 'zorvex' could not be found."},
        {"DocumentsDB database, collection route", documentsdb, "GET", seasons, auth, "", 404,
         "database_not_found"},
        {"table before the right to create", plain, "POST", "/v1/tablesdb/zorvex/tables/laps/rows",
         guest, row("r1", bad_member), 404, "table_not_found"},
        {"a guest creates nothing, whatever the structure", plain, "POST", rows, guest,
         row("r1", bad_member), 401, "user_unauthorized"},
        {"required before unknown and type", plain, "POST", rows, auth, row("r1", bad_member), 400,
         "row_invalid_structure",
         "Invalid document structure: Missing required attribute \"raceKey\""},
        {"unknown before type", plain, "POST", rows, auth,
         row("r1", {{"raceKey", "k"}, {"rank", "x"}, {"lap", 1}}), 400, "row_invalid_structure",
         "Invalid document structure: Unknown attribute: \"lap\""},
        {"type last", plain, "POST", races, auth,
         json{{"documentId", "r1"}, {"data", {{"raceKey", "k"}, {"rank", "x"}}}}.dump(), 400,
         "document_invalid_structure",
         "Invalid document structure: Attribute \"rank\" has invalid type. Value must be a valid "
         "integer"},
        {"a query on a missing column", no_status, "GET",
         seasons + "?queries%5B%5D=%7B%22method%22%3A%22equal%22%2C%22attribute%22%3A%22status%22"
                   "%2C%22values%22%3A%5B%22active%22%5D%7D",
         auth, "", 400, "general_query_invalid",
         "Invalid query: Attribute not found in schema: status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Schema and expired key are the same for every row; the mode then adds its one difference
        // before the server is built, since the options are moved into it.
        StandinOptions options{.schema = schema, .expired_key = "old-key"};
        // A server of this generation has no tables routes, so a path that is valid elsewhere
        // becomes an unknown route.
        if (c.mode == old_server) options.generation = "1.6";
        // Replaces the whole list: the key stays valid but may no longer create rows, which sets a
        // missing scope apart from a bad key.
        if (c.mode == no_scopes) options.scopes = {"files.read"};
        // The database "zorvex" is then reported as not found on the tables route and on the
        // collection route alike.
        if (c.mode == documentsdb) options.documentsdb = true;
        // Pairs with the last row, whose encoded query asks for `status` equal to "active" and so
        // names a column that is not there.
        if (c.mode == no_status) options.no_status_column = true;
        StandinBackend server(std::move(options));
        httplib::Client client("127.0.0.1", server.port());
        const auto res = c.method == "GET"
                             ? client.Get(c.path, c.headers)
                             : client.Post(c.path, c.headers, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.code);
        const auto error = json::parse(res->body);
        EXPECT_EQ(error["type"], c.type);
        if (!c.message.empty()) {
            EXPECT_EQ(error["message"], c.message);
        }
        // Every row expects a refusal and has its own server, so a stored document points straight
        // at the case in the trace.
        EXPECT_TRUE(server.documents().empty());
    }
}

TEST(Standin, RecordsHeadersInTheOrderSentAndEachRequestOfAKeptAliveConnection) {
    StandinBackend server(StandinOptions{});
    // Written by hand because an HTTP client may add or reorder headers. "Z-Last" stands before
    // "A-First" so that sorting would show, and the blanks around "spaced" must be trimmed.
    const std::string first = "GET " + seasons +
                              " HTTP/1.1\r\nHost: here\r\nZ-Last: 1\r\nX-Appwrite-Key: test-key\r\n"
                              "X-Appwrite-Project: zorvex-test\r\nA-First:  spaced  \r\n\r\n";
    // The length of 2 covers exactly "{}". This request asks for the close that lets
    // `raw_exchange` finish; the first one does not, so the connection stays open between them.
    const std::string second =
        "POST " + races +
        "?q=1 HTTP/1.1\r\nHost: here\r\nX-Appwrite-Project: zorvex-test\r\n"
        "X-Appwrite-Key: test-key\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    // Both requests leave in one send, so the server may already hold the second while it answers
    // the first and must not lose those bytes.
    const std::string reply = raw_exchange(server.port(), first + second);
    EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos);
    // "{}" has no data member, hence the 400; the request is recorded all the same.
    EXPECT_NE(reply.find("HTTP/1.1 400"), std::string::npos);

    const auto requests = server.requests();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_THAT(
        requests[0].headers,
        ElementsAre(Pair("Host", "here"), Pair("Z-Last", "1"), Pair("X-Appwrite-Key", "test-key"),
                    Pair("X-Appwrite-Project", "zorvex-test"), Pair("A-First", "spaced")));
    EXPECT_EQ(requests[1].method, "POST");
    // The recorded path keeps its query string.
    EXPECT_EQ(requests[1].path, races + "?q=1");
    EXPECT_EQ(requests[1].headers.size(), 5u);
    EXPECT_EQ(requests[1].body, "{}");
    // Headers become an array of name and value pairs, not an object, which keeps their order.
    // Index 4 is the last of the five sent.
    EXPECT_EQ(requests[1].to_json()["headers"][4], json::array({"Connection", "close"}));
}

TEST(Standin, FaultsReplaceTheAnswerForEveryRequest) {
    StandinBackend server(StandinOptions{});
    httplib::Client client("127.0.0.1", server.port());
    server.set_fault(Fault::reply(503, "down"));
    // Two rounds show that a fault stays in force until it is replaced, not just for one request.
    for (int i = 0; i < 2; ++i) {
        const auto res = client.Get(seasons, auth);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(res->body, "down");
    }
    server.set_fault(Fault::drop());
    // A dropped connection gives the client no response at all, so the result itself is false and
    // there is no status to look at.
    EXPECT_FALSE(client.Get(seasons, auth));
    // An empty optional removes the fault and brings the normal answers back.
    server.set_fault(std::nullopt);
    EXPECT_EQ(client.Get(seasons, auth)->status, 200);
    // Two answered with 503, one dropped and one normal: requests are recorded whatever the fault
    // does with the reply.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(Standin, StopsWhileARequestIsHeldWithoutReply) {
    // Held by pointer so that the server can be destroyed in the middle of the test, while the
    // request is still open.
    auto server = std::make_unique<StandinBackend>(StandinOptions{});
    server->set_fault(Fault::stall());
    // Read before the thread starts and captured by value, so the thread does not touch the server
    // object that is about to be destroyed.
    const int port = server->port();
    std::thread caller([port] {
        httplib::Client client("127.0.0.1", port);
        // Long enough that the call is ended by the server going away, not by the client losing
        // patience.
        client.set_read_timeout(60);
        EXPECT_FALSE(client.Get(seasons, auth));
    });
    while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.reset();  // must not wait for the held request
    // Only after the reset: the caller returns once its connection is closed, so joining earlier
    // would wait out the 60 seconds.
    caller.join();
}

TEST(Standin, StreamedBodyArrivesWholeInEitherFramingOrNeverEnds) {
    StandinBackend server{StandinOptions{}};
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        // Forms the JSON array "[1,1,...,1]": 1 + 100,000 × 2 + 2 = 200,003 bytes and 100,001
        // elements. The tail closes the list without a trailing comma, so parsing proves the parts
        // arrived in order.
        const StreamedBody body{
            .head = "[", .filler = "1,", .repeats = 100'000, .tail = "1]", .chunked = chunked};
        server.set_fault(Fault::streamed(202, body));
        httplib::Client client("127.0.0.1", server.port());
        const auto res = client.Get(seasons, auth);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 202);
        // A header that is absent reads as "", so these two checks also show that neither framing
        // sends the other's header.
        EXPECT_EQ(res->get_header_value("Transfer-Encoding"), chunked ? "chunked" : "");
        EXPECT_EQ(res->get_header_value("Content-Length"),
                  chunked ? "" : std::to_string(body.size()));
        ASSERT_EQ(res->body.size(), body.size());
        EXPECT_EQ(json::parse(res->body).size(), 100'001u);
        // Only body bytes count, not the chunk framing, so the figure is the same both ways. It
        // also starts afresh: the second round gives 200,003 again, not twice that.
        EXPECT_EQ(server.streamed_bytes(), body.size());
    }
    // A body that never ends holds the connection until the client gives up.
    server.set_fault(
        Fault::streamed(200, StreamedBody{.repeats = 10, .chunked = true, .endless = true}));
    httplib::Client client("127.0.0.1", server.port());
    // The arguments are seconds and microseconds, so this is 0.3 s, which keeps the wait for a
    // body without an end short.
    client.set_read_timeout(0, 300'000);
    // Although bytes arrived, the closing chunk never does, so the client reports a failure rather
    // than a short body.
    EXPECT_FALSE(client.Get(seasons, auth));
    // Ten repeats of the default filler make 10 bytes; holding the connection open afterwards adds
    // nothing to the count.
    EXPECT_EQ(server.streamed_bytes(), 10u);
}

}  // namespace
}  // namespace zorvex::tools
