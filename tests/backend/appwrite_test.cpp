// The two backend calls against the stand-in Appwrite server over real HTTP on loopback.

#include "zorvex/backend/appwrite.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin.hpp"

namespace zorvex::backend {
namespace {

using config::WatchConfig;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Pair;
using testing::StartsWith;
using tools::Fault;
using tools::StandinBackend;
using tools::StandinOptions;

using namespace std::chrono_literals;

// Short enough that a stalled server ends the call quickly; the connect limit stays generous.
const HttpTimeouts quick{2000ms, 300ms, {}};

// The debug log writes beside a watcher.config.json above the executable, or else into the
// working directory: keep the latter out of the build tree.
class TempWorkingDirectory : public testing::Environment {
public:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "zorvex-backend-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path previous_, dir_;
};
const auto* const temp_cwd = testing::AddGlobalTestEnvironment(new TempWorkingDirectory);

WatchConfig config_for(const std::string& endpoint) {
    WatchConfig cfg;
    cfg.appwrite_endpoint = endpoint;
    cfg.appwrite_project = "zorvex-test";
    cfg.appwrite_api_key = "test-key";
    cfg.db_id = "zorvex";
    cfg.collection_id = "races";
    cfg.season_id = "season-default";
    return cfg;
}

// A loopback port that nothing listens on: bound once, then released.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return 0;
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct SeasonCall {
    std::string season;
    std::string log;  // what the debug log echoed to stderr
};

SeasonCall fetch_logged(const WatchConfig& cfg, const HttpTimeouts& timeouts = {}) {
    testing::internal::CaptureStderr();
    std::string season = fetch_active_season(cfg, timeouts);
    return {std::move(season), testing::internal::GetCapturedStderr()};
}

std::string logged(const std::string& line) { return "[watcher] " + line + "\n"; }

std::vector<std::string> header_names(const tools::RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& h : r.headers) names.push_back(h.first);
    return names;
}

const std::string race_body =
    R"json({"data":{"playerName":"Zoé → ✅","raceKey":"k-1","totalRacers":12},"documentId":"unique()"})json";

class BackendTest : public testing::Test {
protected:
    StandinBackend server{StandinOptions{}};
    WatchConfig cfg = config_for(server.endpoint());
};

// ---- upload ----

TEST_F(BackendTest, UploadStoresTheDocumentWithExactlyTheRequestGiven) {
    const Status status = create_document(cfg, race_body);
    ASSERT_TRUE(status.ok()) << status.error();

    const auto docs = server.documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["raceKey"], "k-1");
    EXPECT_EQ(docs[0]["playerName"], "Zoé → ✅");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/databases/zorvex/collections/races/documents");
    // One Content-Type, no Expect, and the two Appwrite headers in this order.
    EXPECT_THAT(header_names(r), ElementsAre("Host", "Accept", "X-Appwrite-Project", "X-Appwrite-Key",
                                             "Content-Type", "Content-Length"));
    EXPECT_THAT(std::vector(r.headers.begin() + 2, r.headers.end() - 1),
                ElementsAre(Pair("X-Appwrite-Project", "zorvex-test"), Pair("X-Appwrite-Key", "test-key"),
                            Pair("Content-Type", "application/json")));
    EXPECT_EQ(r.body, race_body);
}

TEST_F(BackendTest, UrlIsThePlainConcatenation) {
    struct Case {
        const char* label;
        std::string endpoint, db, collection, path, error_type;
    } cases[] = {
        {"trailing slash gives two slashes", server.endpoint() + "/", "zorvex", "races",
         "/v1//databases/zorvex/collections/races/documents", "general_route_not_found"},
        {"characters a path cannot hold are percent-encoded", server.endpoint(), "my db", "rés",
         "/v1/databases/my%20db/collections/r%c3%a9s/documents", "database_not_found"},
        {"unknown collection", server.endpoint(), "zorvex", "laps", "/v1/databases/zorvex/collections/laps/documents",
         "collection_not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t before = server.requests().size();
        WatchConfig odd = cfg;
        odd.appwrite_endpoint = c.endpoint;
        odd.db_id = c.db;
        odd.collection_id = c.collection;
        const Status status = create_document(odd, race_body);
        ASSERT_FALSE(status.ok());
        const auto error = json::parse(status.error(), nullptr, false);
        ASSERT_TRUE(error.is_object()) << status.error();
        EXPECT_EQ(error["type"], c.error_type);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, c.path);
    }
}

TEST_F(BackendTest, AnyTwoHundredIsSuccessAndAnyOtherStatusFailsWithTheBodyUnchanged) {
    const std::string odd_json = "{ \"message\" : \"Document with the requested ID already exists.\",\n"
                                 "  \"code\": 409, \"type\": \"document_already_exists\" }";
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string error;
    } cases[] = {
        {200, "{}", true, ""},
        {201, "", true, ""},
        {204, "", true, ""},
        {299, "whatever", true, ""},
        {302, "moved", false, "moved"},
        {400, "bad \xFF\xFE body", false, "bad \uFFFD\uFFFD body"},
        {409, odd_json, false, odd_json},
        {500, "", false, ""},
        {599, "x", false, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.set_fault(Fault::reply(c.status, c.body));
        const Status status = create_document(cfg, race_body);
        ASSERT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.error());
        if (!c.ok) {
            EXPECT_EQ(status.error(), c.error);
        }
    }
}

TEST_F(BackendTest, RepeatedRaceKeyYieldsTheServersConflictObject) {
    ASSERT_TRUE(create_document(cfg, race_body).ok());
    const Status again = create_document(cfg, race_body);
    ASSERT_FALSE(again.ok());
    const auto error = json::parse(again.error());
    EXPECT_EQ(error["code"], 409);
    EXPECT_EQ(error["type"], "document_already_exists");
    EXPECT_EQ(server.documents().size(), 1u);
}

TEST_F(BackendTest, ErrorBodyCutShortIsUnknownErrorButSuccessStaysSuccess) {
    server.set_fault(Fault::reply(500, R"({"message":"boom"})").truncated());
    const Status failed = create_document(cfg, race_body);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "unknown error");

    server.set_fault(Fault::reply(201, R"({"$id":"x"})").truncated());
    EXPECT_TRUE(create_document(cfg, race_body).ok());
}

TEST_F(BackendTest, TransportFailuresGiveLibcurlsOneLineDescription) {
    const int port = closed_port();
    ASSERT_NE(port, 0);
    struct Case {
        const char* label;
        std::optional<Fault> fault;
        std::string endpoint;
        std::string prefix;
    } cases[] = {
        {"server down", std::nullopt, "http://127.0.0.1:" + std::to_string(port) + "/v1",
         "Failed to connect to 127.0.0.1 port " + std::to_string(port)},
        {"stalled server", Fault::stall(), server.endpoint(), "Operation timed out after"},
        {"slow server", Fault::slow(5s), server.endpoint(), "Operation timed out after"},
        {"dropped connection", Fault::drop(), server.endpoint(), "Empty reply from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(c.fault);
        WatchConfig target = cfg;
        target.appwrite_endpoint = c.endpoint;
        const Status status = create_document(target, race_body, quick);
        ASSERT_FALSE(status.ok());
        EXPECT_THAT(status.error(), StartsWith(c.prefix));
        EXPECT_THAT(status.error(), Not(HasSubstr("\n")));
    }
}

TEST(BackendUrl, EndpointThatIsNotAnAbsoluteHttpUrlFailsBeforeSending) {
    struct Case {
        std::string endpoint, error;
    } cases[] = {
        {"", "URL rejected: Bad scheme"},
        {"localhost:1234", "URL rejected: Unsupported URL scheme"},
        {"127.0.0.1:1234/v1", "URL rejected: Unsupported URL scheme"},
        {"http://exa mple.com/v1", "URL rejected: Bad hostname"},
        {"ftp://127.0.0.1/v1", "Protocol \"ftp\" not supported or disabled in libcurl"},
        {"file:///tmp", "URL rejected: No host part in the URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        const Status status = create_document(config_for(c.endpoint), race_body, quick);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), c.error);
    }
}

TEST_F(BackendTest, ControlCharacterInAHeaderValueIsRefusedBeforeAnythingIsSent) {
    const std::string values[] = {"key\r\nX-Injected: 1", "key\n", std::string("key\0rest", 8), "key\tkey",
                                  "key\x7f", "\x1b[31mkey"};
    for (const char* header : {"X-Appwrite-Project", "X-Appwrite-Key"}) {
        for (const auto& value : values) {
            SCOPED_TRACE(std::string(header) + " = " + json(value).dump());
            WatchConfig bad = cfg;
            (std::string(header) == "X-Appwrite-Key" ? bad.appwrite_api_key : bad.appwrite_project) = value;
            const std::string expected =
                "invalid value for header " + std::string(header) + ": control character not allowed";

            const Status status = create_document(bad, race_body);
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), expected);

            const auto season = fetch_logged(bad);
            EXPECT_EQ(season.season, "season-default");
            EXPECT_EQ(season.log, logged("season fetch error: " + expected + ", using default"));
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BackendTest, EmptyHeaderValuesAreStillSent) {
    cfg.appwrite_project = "";
    cfg.appwrite_api_key = "";
    const Status status = create_document(cfg, race_body);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(json::parse(status.error())["type"], "project_not_found");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(std::vector(requests[0].headers.begin() + 2, requests[0].headers.begin() + 4),
                ElementsAre(Pair("X-Appwrite-Project", ""), Pair("X-Appwrite-Key", "")));
}

TEST_F(BackendTest, ApiKeyAppearsInNoErrorTextAndNoLogLine) {
    const std::string marker = "SECRETMARKER";
    struct Case {
        const char* label;
        std::string endpoint, key;
        std::optional<Fault> fault;
    } cases[] = {
        {"rejected key", server.endpoint(), "k-" + marker, std::nullopt},
        {"server down", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1", "k-" + marker, std::nullopt},
        {"stalled server", server.endpoint(), "k-" + marker, Fault::stall()},
        {"line break in the key", server.endpoint(), marker + "\r\nX: y", std::nullopt},
        {"invalid endpoint", "no-scheme", "k-" + marker, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(c.fault);
        WatchConfig secret = cfg;
        secret.appwrite_endpoint = c.endpoint;
        secret.appwrite_api_key = c.key;
        testing::internal::CaptureStderr();
        const Status status = create_document(secret, race_body, quick);
        const std::string season = fetch_active_season(secret, quick);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(status.ok());
        EXPECT_THAT(status.error(), Not(HasSubstr(marker)));
        EXPECT_THAT(log, Not(HasSubstr(marker)));
        EXPECT_EQ(season, "season-default");
    }
}

// ---- season lookup ----

TEST_F(BackendTest, SeasonLookupSendsAPlainGet) {
    server.set_seasons(json::array({{{"status", "active"}, {"seasonId", "s1"}}}));
    EXPECT_EQ(fetch_logged(cfg).season, "s1");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/databases/zorvex/collections/zorvex_seasons/documents");
    EXPECT_THAT(header_names(requests[0]), ElementsAre("Host", "Accept", "X-Appwrite-Project", "X-Appwrite-Key"));
    EXPECT_EQ(requests[0].headers[2].second, "zorvex-test");
    EXPECT_EQ(requests[0].headers[3].second, "test-key");
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(BackendTest, FirstDocumentMarkedActiveWithAStringSeasonIdWins) {
    const std::string none = "no active season found in Appwrite, using default";
    auto doc = [](json status, json season) { return json{{"status", status}, {"seasonId", season}}; };
    struct Case {
        const char* label;
        json documents;
        std::string season, line;
    } cases[] = {
        {"one active", json::array({doc("closed", "s0"), doc("active", "s1")}), "s1", "season from Appwrite: s1"},
        {"two active: the first", json::array({doc("active", "s1"), doc("active", "s2")}), "s1",
         "season from Appwrite: s1"},
        {"active only in lower case, exactly",
         json::array({doc("Active", "a"), doc(" active", "b"), doc("active ", "c"), doc("ACTIVE", "d")}),
         "season-default", none},
        {"numeric seasonId is passed over", json::array({doc("active", 7), doc("active", "s2")}), "s2",
         "season from Appwrite: s2"},
        {"missing seasonId is passed over", json::array({{{"status", "active"}}, doc("active", "s3")}), "s3",
         "season from Appwrite: s3"},
        {"status that is not a string", json::array({doc(true, "s1"), doc(nullptr, "s2")}), "season-default", none},
        {"non-object elements are passed over", json::array({1, "active", nullptr, doc("active", "s4")}), "s4",
         "season from Appwrite: s4"},
        {"empty seasonId is used as is", json::array({doc("active", ""), doc("active", "s5")}), "",
         "season from Appwrite: "},
        {"no documents", json::array(), "season-default", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_seasons(c.documents);
        const auto call = fetch_logged(cfg);
        EXPECT_EQ(call.season, c.season);
        EXPECT_EQ(call.log, logged(c.line));
    }
}

TEST_F(BackendTest, ReplyWithoutADocumentsArrayFallsBack) {
    const std::string none = "no active season found in Appwrite, using default";
    struct Case {
        std::string body, season, line;
    } cases[] = {
        {"{}", "season-default", none},
        {"[]", "season-default", none},
        {R"({"documents":null})", "season-default", none},
        {R"({"documents":{"status":"active","seasonId":"s1"}})", "season-default", none},
        {"not json", "season-default", none},
        {"", "season-default", none},
        {R"({"total":1,"documents":[{"status":"active","seasonId":"saison-é"}]})", "saison-é",
         "season from Appwrite: saison-é"},
        {"{\"documents\":[{\"status\":\"active\",\"seasonId\":\"s\xFF\"}]}", "s\uFFFD", "season from Appwrite: s\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.set_fault(Fault::reply(200, c.body));
        const auto call = fetch_logged(cfg);
        EXPECT_EQ(call.season, c.season);
        EXPECT_EQ(call.log, logged(c.line));
    }
    server.set_fault(Fault::reply(200, R"({"documents":[{"status":"active","seasonId":"s1"}]})").truncated());
    EXPECT_EQ(fetch_logged(cfg).log, logged(none));
}

TEST_F(BackendTest, ErrorStatusFallsBackWithCodeAndPhrase) {
    struct Case {
        const char* label;
        std::function<void(WatchConfig&)> change;
        std::optional<Fault> fault;
        std::string line;
    } cases[] = {
        {"wrong key", [](WatchConfig& c) { c.appwrite_api_key = "wrong"; }, std::nullopt,
         "season fetch failed (HTTP 401 Unauthorized), using default"},
        {"unknown database", [](WatchConfig& c) { c.db_id = "other"; }, std::nullopt,
         "season fetch failed (HTTP 404 Not Found), using default"},
        {"redirect is not followed", [](WatchConfig&) {}, Fault::reply(302, ""),
         "season fetch failed (HTTP 302 Found), using default"},
        {"code without a phrase", [](WatchConfig&) {}, Fault::reply(599, "{}"),
         "season fetch failed (HTTP 599 <unknown status code>), using default"},
    };
    server.set_seasons(json::array({{{"status", "active"}, {"seasonId", "s1"}}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(c.fault);
        WatchConfig changed = cfg;
        c.change(changed);
        const auto call = fetch_logged(changed);
        EXPECT_EQ(call.season, "season-default");
        EXPECT_EQ(call.log, logged(c.line));
    }
}

TEST(BackendSeason, UnreachableServerFallsBackToTheConfiguredSeasonEvenWhenEmpty) {
    const int port = closed_port();
    WatchConfig cfg = config_for("http://127.0.0.1:" + std::to_string(port) + "/v1");
    for (const std::string configured : {"season-default", ""}) {
        SCOPED_TRACE(configured);
        cfg.season_id = configured;
        const auto call = fetch_logged(cfg, quick);
        EXPECT_EQ(call.season, configured);
        EXPECT_THAT(call.log, StartsWith("[watcher] season fetch error: Failed to connect to 127.0.0.1 port " +
                                         std::to_string(port)));
        EXPECT_THAT(call.log, testing::EndsWith(", using default\n"));
        EXPECT_EQ(std::count(call.log.begin(), call.log.end(), '\n'), 1);
    }
}

TEST(BackendPhrase, StandardPhrasesAndTheUnknownMark) {
    const std::pair<long, const char*> cases[] = {
        {200, "OK"},          {201, "Created"},  {302, "Found"},
        {401, "Unauthorized"}, {404, "Not Found"}, {409, "Conflict"},
        {418, "I'm a teapot"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
        {511, "Network Authentication Required"}, {0, "<unknown status code>"}, {299, "<unknown status code>"},
        {306, "<unknown status code>"}, {419, "<unknown status code>"}, {999, "<unknown status code>"},
    };
    for (const auto& [code, phrase] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(reason_phrase(code), phrase);
    }
}

}  // namespace
}  // namespace zorvex::backend
