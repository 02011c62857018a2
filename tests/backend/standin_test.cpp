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

const httplib::Headers auth{{"X-Appwrite-Project", "zorvex-test"}, {"X-Appwrite-Key", "test-key"}};
const std::string races = "/v1/databases/zorvex/collections/races/documents";
const std::string seasons = "/v1/databases/zorvex/collections/zorvex_seasons/documents";

std::string envelope(const std::string& id, const json& data) {
    return json{{"documentId", id}, {"data", data}}.dump();
}

// Sends `request` as is on a fresh connection and returns everything the server answers.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

class StandinTest : public testing::Test {
  protected:
    StandinBackend server{
        StandinOptions{.seasons = json::array({{{"seasonId", "s1"}, {"status", "active"}}})}};
    httplib::Client client{"127.0.0.1", server.port()};
};

TEST_F(StandinTest, CreateAnswersTheStoredDocumentTheWayAppwriteDoes) {
    const auto res =
        client.Post(races, auth, envelope("unique()", {{"raceKey", "k1"}, {"track", "Île"}}),
                    "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=UTF-8");
    const auto doc = json::parse(res->body);
    EXPECT_EQ(doc["raceKey"], "k1");
    EXPECT_EQ(doc["track"], "Île");
    EXPECT_THAT(doc["$id"].get<std::string>(), MatchesRegex("[0-9a-f]{20}"));
    EXPECT_EQ(doc["$collectionId"], "races");
    EXPECT_EQ(doc["$databaseId"], "zorvex");
    EXPECT_THAT(
        doc["$createdAt"].get<std::string>(),
        MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+00:00"));
    EXPECT_EQ(doc["$updatedAt"], doc["$createdAt"]);
    EXPECT_EQ(doc["$permissions"], json::array());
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

    server.set_seasons(
        json{{"documents", json::array({{{"seasonId", "s2"}}, {{"seasonId", "s3"}}})}});
    EXPECT_EQ(json::parse(client.Get(seasons, auth)->body)["total"], 2);
}

TEST_F(StandinTest, ErrorsAreAppwriteErrorObjects) {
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
        const auto res = c.method == "GET"
                             ? client.Get(c.path, c.headers)
                             : client.Post(c.path, c.headers, c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.code);
        const auto error = json::parse(res->body);
        EXPECT_EQ(error["code"], c.code);
        EXPECT_EQ(error["type"], c.type);
        EXPECT_TRUE(error["message"].is_string());
        EXPECT_TRUE(error["version"].is_string());
    }
    EXPECT_TRUE(server.documents().empty());
}

TEST(Standin, RepeatedRaceKeyOrIdIsAConflictUnlessTheIndexIsOff) {
    for (const bool unique : {true, false}) {
        SCOPED_TRACE(unique);
        StandinBackend server(StandinOptions{.unique_race_key = unique});
        httplib::Client client("127.0.0.1", server.port());
        EXPECT_EQ(
            client.Post(races, auth, envelope("race-1", {{"raceKey", "k"}}), "application/json")
                ->status,
            201);
        const auto second =
            client.Post(races, auth, envelope("unique()", {{"raceKey", "k"}}), "application/json");
        EXPECT_EQ(second->status, unique ? 409 : 201);
        if (unique) {
            EXPECT_EQ(json::parse(second->body)["type"], "document_already_exists");
        }
        const auto same_id = client.Post(races, auth, envelope("race-1", {{"raceKey", "other"}}),
                                         "application/json");
        EXPECT_EQ(same_id->status, 409);
        EXPECT_EQ(server.documents().size(), unique ? 1u : 2u);
        EXPECT_EQ(server.documents()[0]["$id"], "race-1");
    }
}

TEST(Standin, RecordsHeadersInTheOrderSentAndEachRequestOfAKeptAliveConnection) {
    StandinBackend server(StandinOptions{});
    const std::string first = "GET " + seasons +
                              " HTTP/1.1\r\nHost: here\r\nZ-Last: 1\r\nX-Appwrite-Key: test-key\r\n"
                              "X-Appwrite-Project: zorvex-test\r\nA-First:  spaced  \r\n\r\n";
    const std::string second =
        "POST " + races +
        "?q=1 HTTP/1.1\r\nHost: here\r\nX-Appwrite-Project: zorvex-test\r\n"
        "X-Appwrite-Key: test-key\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    const std::string reply = raw_exchange(server.port(), first + second);
    EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(reply.find("HTTP/1.1 400"), std::string::npos);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_THAT(
        requests[0].headers,
        ElementsAre(Pair("Host", "here"), Pair("Z-Last", "1"), Pair("X-Appwrite-Key", "test-key"),
                    Pair("X-Appwrite-Project", "zorvex-test"), Pair("A-First", "spaced")));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, races + "?q=1");
    EXPECT_EQ(requests[1].headers.size(), 5u);
    EXPECT_EQ(requests[1].body, "{}");
    EXPECT_EQ(requests[1].to_json()["headers"][4], json::array({"Connection", "close"}));
}

TEST(Standin, FaultsReplaceTheAnswerForEveryRequest) {
    StandinBackend server(StandinOptions{});
    httplib::Client client("127.0.0.1", server.port());
    server.set_fault(Fault::reply(503, "down"));
    for (int i = 0; i < 2; ++i) {
        const auto res = client.Get(seasons, auth);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(res->body, "down");
    }
    server.set_fault(Fault::drop());
    EXPECT_FALSE(client.Get(seasons, auth));
    server.set_fault(std::nullopt);
    EXPECT_EQ(client.Get(seasons, auth)->status, 200);
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST(Standin, StopsWhileARequestIsHeldWithoutReply) {
    auto server = std::make_unique<StandinBackend>(StandinOptions{});
    server->set_fault(Fault::stall());
    const int port = server->port();
    std::thread caller([port] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60);
        EXPECT_FALSE(client.Get(seasons, auth));
    });
    while (server->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.reset();  // must not wait for the held request
    caller.join();
}

TEST(Standin, StreamedBodyArrivesWholeInEitherFramingOrNeverEnds) {
    StandinBackend server{StandinOptions{}};
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        const StreamedBody body{
            .head = "[", .filler = "1,", .repeats = 100'000, .tail = "1]", .chunked = chunked};
        server.set_fault(Fault::streamed(202, body));
        httplib::Client client("127.0.0.1", server.port());
        const auto res = client.Get(seasons, auth);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 202);
        EXPECT_EQ(res->get_header_value("Transfer-Encoding"), chunked ? "chunked" : "");
        EXPECT_EQ(res->get_header_value("Content-Length"),
                  chunked ? "" : std::to_string(body.size()));
        ASSERT_EQ(res->body.size(), body.size());
        EXPECT_EQ(json::parse(res->body).size(), 100'001u);
        EXPECT_EQ(server.streamed_bytes(), body.size());
    }
    // A body that never ends holds the connection until the client gives up.
    server.set_fault(
        Fault::streamed(200, StreamedBody{.repeats = 10, .chunked = true, .endless = true}));
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(0, 300'000);
    EXPECT_FALSE(client.Get(seasons, auth));
    EXPECT_EQ(server.streamed_bytes(), 10u);
}

}  // namespace
}  // namespace zorvex::tools
