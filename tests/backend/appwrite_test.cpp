// The two backend calls against the stand-in Appwrite server over real HTTP on loopback.

#include "zorvex/backend/appwrite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "standin.hpp"
#include "zorvex/platform/debug_log.hpp"
// Each HTTP client words its failures its own way: transport_texts_curl.hpp or _winhttp.hpp.
#include ZORVEX_TRANSPORT_TEXTS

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
using tools::StreamedBody;

using namespace std::chrono_literals;

// Short enough that a stalled server ends the call quickly; the connect limit stays generous.
const HttpTimeouts quick{2000ms, 300ms, {}};

// The debug log writes beside a watcher.config.json above the executable, or else into the
// working directory: keep the latter out of the build tree.
class TempWorkingDirectory : public testing::Environment {
  public:
    void SetUp() override {
        // Saved before the switch, because TearDown has to return to it.
        previous_ = std::filesystem::current_path();
        std::mt19937_64 random(std::random_device{}());
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const auto candidate = std::filesystem::temp_directory_path() /
                                   ("zorvex-backend-" + std::to_string(random() % 1000000000));
            // create_directory returns true only when it made the directory itself, so two runs
            // that draw the same name cannot end up sharing one: the second draws again, up to 100
            // times.
            if (std::filesystem::create_directory(candidate)) dir_ = candidate;
        }
        ASSERT_FALSE(dir_.empty());
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Step out of the directory before deleting it: Windows does not remove a directory that
        // is a process's current one. The error_code overload keeps a failed clean-up from
        // throwing.
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

  private:
    std::filesystem::path previous_, dir_;
};
// googletest takes ownership of the environment, so nothing here deletes it. Registering it from a
// namespace-scope initialiser puts it in place before the tests run.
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

// A loopback port that nothing listens on: a stand-in's, once it has stopped.
int closed_port() {
    // Starting a server first yields a port number the system really handed out. After stop() a
    // connection to it is refused, which is another failure than a time-out.
    StandinBackend gone{StandinOptions{}};
    const int port = gone.port();
    gone.stop();
    return port;
}

// The season as a watcher run takes it: the lookup, and its line in the debug log.
std::string watcher_season(const WatchConfig& cfg, const HttpTimeouts& timeouts = {}) {
    // The lookup does not log its own outcome; season_log_line turns the result into the line.
    // Tests of the log therefore have to come through here and not call look_up_active_season
    // alone.
    const SeasonLookup lookup = look_up_active_season(cfg, timeouts);
    platform::debug_log(season_log_line(lookup));
    return lookup.season;
}

// A season and the log it produced, kept together so that a test can check that the value used and
// the line explaining it agree.
struct SeasonCall {
    std::string season;
    std::string log;  // what the debug log echoed to stderr
};

// googletest allows one stderr capture at a time, so a caller must not hold a capture of its own
// around this; such tests call watcher_season directly. Timeouts without an api, as by default,
// bring no "backend API" line, so the log is then just the season's line.
SeasonCall fetch_logged(const WatchConfig& cfg, const HttpTimeouts& timeouts = {}) {
    testing::internal::CaptureStderr();
    std::string season = watcher_season(cfg, timeouts);
    return {std::move(season), testing::internal::GetCapturedStderr()};
}

// The echoed form of one log line. Comparing a whole capture with it also shows that nothing else
// was written.
std::string logged(const std::string& line) {
    return "[watcher] " + line + "\n";
}

// The headers the backend asked for, in the order they arrived, without those every HTTP client
// adds of its own accord (each client has its own set and order of them).
std::vector<std::pair<std::string, std::string>> asked_headers(const tools::RecordedRequest& r) {
    // Written in lower case because the names are lowered before the comparison. Content-Type is
    // left out on purpose of this list, so it stays visible to the tests, as does a header sent
    // twice.
    static const char* const own[] = {"host", "accept", "content-length", "connection",
                                      "user-agent"};
    std::vector<std::pair<std::string, std::string>> asked;
    for (const auto& h : r.headers) {
        std::string lower = h.first;
        // tolower is undefined for negative values, and a plain char above 0x7F may be negative,
        // hence the cast to unsigned char first.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The header is kept with the spelling it arrived in, so the expectations also pin the
        // case of the names.
        if (std::find(std::begin(own), std::end(own), lower) == std::end(own)) asked.push_back(h);
    }
    return asked;
}

// The accent, the arrow and the emoji take two, three and three bytes in UTF-8, so a byte-for-byte
// comparison shows a body that was re-encoded or escaped on the way. raceKey is fixed, so a second
// upload to the same server meets the unique index.
const std::string race_data =
    R"json({"playerName":"Zoé → ✅","raceKey":"k-1","totalRacers":12})json";
// Asks Appwrite to make up the id itself. The reply then cannot be compared with the id sent, and
// an upload counts as stored when the reply shows an id at all.
const std::string race_id = "unique()";
// What the collection routes are sent for them.
const std::string race_body =
    R"json({"data":{"playerName":"Zoé → ✅","raceKey":"k-1","totalRacers":12},"documentId":"unique()"})json";

StandinOptions generation(const std::string& release) {
    StandinOptions options;
    options.generation = release;
    return options;
}

// Every client test runs against a server of each generation: one with the TablesDB routes
// (Appwrite 1.9) and one with the collection routes alone (Appwrite 1.6).
class BackendTest : public testing::TestWithParam<std::string> {
  protected:
    // Must be declared before cfg, which takes its endpoint from the running server; members are
    // initialised in the order of their declaration.
    StandinBackend server{generation(GetParam())};
    WatchConfig cfg = config_for(server.endpoint());

    bool tables() const { return GetParam() != "1.6"; }
    std::string api_path(const std::string& collection) const {
        // The two APIs name the same things differently: tables and rows in one, collections and
        // documents in the other. The prefix and the last segment both change with the generation.
        return tables() ? "/v1/tablesdb/zorvex/tables/" + collection + "/rows"
                        : "/v1/databases/zorvex/collections/" + collection + "/documents";
    }
    // The requests the server answered on its own API: a server without the TablesDB routes is
    // asked there first.
    std::vector<tools::RecordedRequest> answered() const {
        // Works on a copy of the recorded requests. On 1.6 the first attempt at the TablesDB route
        // would otherwise count as one request too many in the tests that expect exactly one.
        auto requests = server.requests();
        if (!tables()) {
            std::erase_if(requests,
                          [](const auto& r) { return r.path.starts_with("/v1/tablesdb/"); });
        }
        return requests;
    }
    // The member of the creation body that carries the id; the data beside it is the same for both
    // APIs.
    std::string id_param() const { return tables() ? "rowId" : "documentId"; }
    std::string noun() const { return tables() ? "row" : "document"; }
};

// googletest accepts only letters, digits and underscores in these names, so the release string
// with its dot cannot serve as it is.
std::string generation_name(const testing::TestParamInfo<std::string>& info) {
    return info.param == "1.6" ? "Appwrite16" : "Appwrite19";
}
INSTANTIATE_TEST_SUITE_P(Generations, BackendTest, testing::Values("1.9", "1.6"), generation_name);

// ---- upload ----

TEST_P(BackendTest, UploadStoresTheDocumentWithExactlyTheRequestGiven) {
    // The result holds an error when the upload failed and is empty when the race was stored, so
    // !status means success throughout these tests.
    const auto status = create_document(cfg, race_data, race_id);
    ASSERT_TRUE(!status) << status->text;

    // Read from the server's store and not from the reply, so it shows what really arrived,
    // accents and emoji included.
    const auto docs = server.documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]["raceKey"], "k-1");
    EXPECT_EQ(docs[0]["playerName"], "Zoé → ✅");

    const auto requests = answered();
    // Exactly one request on the API in use: a successful upload is not sent twice.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, api_path("races"));
    // One Content-Type, no Expect, and the two Appwrite headers in this order.
    EXPECT_THAT(asked_headers(r), ElementsAre(Pair("X-Appwrite-Project", "zorvex-test"),
                                              Pair("X-Appwrite-Key", "test-key"),
                                              Pair("Content-Type", "application/json")));
    // The data byte for byte; only the id's name follows the API.
    EXPECT_EQ(
        r.body,
        tables()
            ? R"json({"data":{"playerName":"Zoé → ✅","raceKey":"k-1","totalRacers":12},"rowId":"unique()"})json"
            : race_body);
}

// Endpoint, database and collection are joined as configured, with nothing tidied up, and the
// error each generation gives for the result is passed on.
TEST_P(BackendTest, UrlIsThePlainConcatenation) {
    const std::string tables_prefix = "/v1/tablesdb/";
    // The paths differ by generation because an unknown route sends the call on to the other API,
    // while an unknown database or table does not. With "my db", 1.9 answers database_not_found at
    // its first route, so one path is expected; 1.6 lacks that route and is asked twice. The é of
    // "rés" is the bytes C3 A9 and becomes %c3%a9, with lower-case digits.
    struct Case {
        const char* label;
        std::string endpoint, db, collection;
        std::vector<std::string> paths_19, paths_16;
        std::string type_19, type_16;
    } cases[] = {
        {"trailing slash gives two slashes: no such route on either API",
         server.endpoint() + "/",
         "zorvex",
         "races",
         {"/v1//tablesdb/zorvex/tables/races/rows",
          "/v1//databases/zorvex/collections/races/documents"},
         {"/v1//tablesdb/zorvex/tables/races/rows",
          "/v1//databases/zorvex/collections/races/documents"},
         "general_route_not_found",
         "general_route_not_found"},
        {"characters a path cannot hold are percent-encoded",
         server.endpoint(),
         "my db",
         "rés",
         {"/v1/tablesdb/my%20db/tables/r%c3%a9s/rows"},
         {"/v1/tablesdb/my%20db/tables/r%c3%a9s/rows",
          "/v1/databases/my%20db/collections/r%c3%a9s/documents"},
         "database_not_found",
         "database_not_found"},
        {"unknown collection",
         server.endpoint(),
         "zorvex",
         "laps",
         {"/v1/tablesdb/zorvex/tables/laps/rows"},
         {"/v1/tablesdb/zorvex/tables/laps/rows",
          "/v1/databases/zorvex/collections/laps/documents"},
         "table_not_found",
         "collection_not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The server outlives the cases and keeps recording, so each case looks only at the
        // requests added after this count.
        const size_t before = server.requests().size();
        // A copy, so that one case's odd settings do not carry over into the next.
        WatchConfig odd = cfg;
        odd.appwrite_endpoint = c.endpoint;
        odd.db_id = c.db;
        odd.collection_id = c.collection;
        const auto status = create_document(odd, race_data, race_id);
        ASSERT_TRUE(status);
        // With exceptions turned off, a text that is not JSON gives a discarded value, which fails
        // the is_object check below with the text shown instead of throwing.
        const auto error = json::parse(status->text, nullptr, false);
        ASSERT_TRUE(error.is_object()) << status->text;
        EXPECT_EQ(error["type"], tables() ? c.type_19 : c.type_16);
        EXPECT_EQ(status->type, tables() ? c.type_19 : c.type_16);
        // The whole list is compared, so a request too many fails the case as much as a wrong
        // path.
        std::vector<std::string> paths;
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i) paths.push_back(requests[i].path);
        EXPECT_EQ(paths, tables() ? c.paths_19 : c.paths_16);
    }
}

// Success needs both a 2xx status and a body that shows the id sent. The status alone is not
// enough, and a body with the right id does not help another status.
TEST_P(BackendTest, ATwoHundredCountsOnlyWhenItShowsTheRowSentAndAnyOtherStatusFails) {
    // The odd spacing and the line break would be lost if the error text were rebuilt from parsed
    // JSON; the case expects the body back as it was received.
    const std::string odd_json =
        "{ \"message\" : \"Document with the requested ID already exists.\",\n"
        "  \"code\": 409, \"type\": \"document_already_exists\" }";
    // A known id lets the reply be checked against it: {"$id":"another-row"} is valid JSON with an
    // id, yet it does not show this race stored.
    const std::string sent_id = "r0123456789abcdef";  // a custom id, as the watcher sends
    const std::string stored = json{{"$id", sent_id}, {"raceKey", "k-1"}}.dump();
    const std::string not_stored =
        " without storing it: the reply shows no row or document with "
        "the id sent (a proxy or a maintenance page?)";
    // A numeric $id counts as no id. Each byte that is not valid UTF-8 is replaced by one U+FFFD,
    // so the two bytes FF FE come out as two of them.
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string error;
    } cases[] = {
        {201, stored, true, ""},
        {200, stored, true, ""},
        {299, stored, true, ""},
        // What a proxy, a gateway or a captive portal answers: nothing shows the row stored.
        {200, "{}", false, "the server answered HTTP 200 OK" + not_stored},
        {201, "", false, "the server answered HTTP 201 Created" + not_stored},
        {204, "", false, "the server answered HTTP 204 No Content" + not_stored},
        {200, "<html><body>Maintenance</body></html>", false,
         "the server answered HTTP 200 OK" + not_stored},
        {201, R"({"$id":"another-row"})", false,
         "the server answered HTTP 201 Created" + not_stored},
        {201, R"({"$id":7})", false, "the server answered HTTP 201 Created" + not_stored},
        {400, "bad \xFF\xFE body", false, "bad \uFFFD\uFFFD body"},
        {409, odd_json, false, odd_json},
        // No empty text anywhere: the status line speaks for an empty body.
        {500, "", false, "HTTP 500 Internal Server Error, with an empty body"},
        {599, "x", false, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.set_fault(Fault::reply(c.status, c.body));
        const auto status = create_document(cfg, race_data, sent_id);
        // An ok case must give an empty result; the text is streamed only when there is an error
        // to read it from.
        ASSERT_EQ(!status, c.ok) << (!status ? "" : status->text);
        if (!c.ok) {
            EXPECT_EQ(status->text, c.error);
            EXPECT_EQ(status->status, c.status);
            // unconfirmed separates a 2xx that does not show the row from a plain refusal. For 201
            // with an empty body it is true, for 409 or 500 it is false.
            EXPECT_EQ(status->unconfirmed, c.status <= 299);
        }
    }
    // An id the server picks: any id it shows counts.
    server.set_fault(Fault::reply(201, R"({"$id":"6761f0a2b3c4d5e6f7a8"})"));
    EXPECT_TRUE(!create_document(cfg, race_data, "unique()"));
    // An empty id is no id, even when the server was asked to choose one.
    server.set_fault(Fault::reply(201, R"({"$id":""})"));
    EXPECT_FALSE(!create_document(cfg, race_data, "unique()"));
}

// A proxy before a server that lacks a route answers in its own way; each is taken as the
// route missing, and the other API is tried. Redirects are never followed.
TEST(BackendFallback, ProxyAnswersToAMissingRouteLeadToTheCollectionRoutes) {
    // location is sent with the redirects. Had one been followed, the request would have gone to
    // that address and the paths recorded below would differ.
    struct Case {
        const char* label;
        int status;
        std::string body, location;
    } cases[] = {
        {"405", 405, "", ""},
        {"301 to https", 301, "", "https://example.invalid/v1/tablesdb/zorvex/tables/races/rows"},
        {"302", 302, "<html>Found</html>", "/login"},
        {"307", 307, "", "/elsewhere"},
        {"308", 308, "", "/elsewhere"},
        {"404, RFC 7807 problem", 404, R"({"type":"about:blank","title":"Not Found","status":404})",
         ""},
        {"404, a type with a URL", 404, R"({"type":"https://example.org/probs/missing"})", ""},
        {"404, an HTML page", 404, "<html>Not Found</html>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A server for each case, so that its requests and its one stored document can be counted
        // from zero.
        StandinBackend server{StandinOptions{}};
        Fault fault = Fault::reply(c.status, c.body);
        // Limits the fault to the TablesDB route. The collection route then answers normally,
        // which is what lets the second attempt store the race.
        fault.path_contains = "/tablesdb/";
        fault.location = c.location;
        server.set_fault(fault);
        const auto status = create_document(config_for(server.endpoint()), race_data, "r-1");
        EXPECT_TRUE(!status) << status->text;
        std::vector<std::string> paths;
        for (const auto& r : server.requests()) paths.push_back(r.path);
        // The order matters as well: the TablesDB route is tried first, then the collection route,
        // and nothing after that.
        EXPECT_THAT(paths, ElementsAre("/v1/tablesdb/zorvex/tables/races/rows",
                                       "/v1/databases/zorvex/collections/races/documents"));
        EXPECT_EQ(server.documents().size(), 1u);
    }
    // A 404 that is Appwrite's own says what is missing, and no other route is tried.
    StandinBackend server{StandinOptions{}};
    WatchConfig cfg = config_for(server.endpoint());
    cfg.collection_id = "laps";
    const auto missing = create_document(cfg, race_data, "r-1");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->type, "table_not_found");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BackendFallback, ARedirectOnEveryRouteIsAFailureThatSaysSo) {
    StandinBackend server{StandinOptions{}};
    Fault fault = Fault::reply(301, "");
    fault.location = "https://example.invalid/";
    // No path is set on this fault, so both routes answer with the redirect and the fallback has
    // nowhere left to go.
    server.set_fault(fault);
    const WatchConfig cfg = config_for(server.endpoint());
    const auto status = create_document(cfg, race_data, "r-1");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 301);
    EXPECT_EQ(status->text, "HTTP 301 Moved Permanently, with an empty body");
    // One request for each API. Counted before the season lookup below, which sends requests of
    // its own.
    EXPECT_EQ(server.requests().size(), 2u);
    const auto season = look_up_active_season(cfg);
    // A redirect is no answer for the season either: the lookup reports the same status text as
    // the upload and takes nothing from the backend.
    EXPECT_FALSE(season.from_backend);
    ASSERT_TRUE(season.error);
    EXPECT_EQ(season.error->text, "HTTP 301 Moved Permanently, with an empty body");
}

TEST_P(BackendTest, AnExpiredKeyIsNamedAsSuch) {
    StandinOptions options = generation(GetParam());
    options.expired_key = "old-key";
    StandinBackend expiring(std::move(options));
    WatchConfig old = config_for(expiring.endpoint());
    old.appwrite_api_key = "old-key";
    const auto status = create_document(old, race_data, "r-1");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 401);
    EXPECT_EQ(status->type, "project_key_expired");
    // For this type the text is the client's own advice with the status and the type in brackets,
    // where other refusals show the reply's body. message still holds Appwrite's wording.
    EXPECT_EQ(status->text,
              "the API key has expired: ask the organiser for a new one (HTTP 401 "
              "project_key_expired)");
    EXPECT_EQ(status->message,
              "The project key has expired. Please generate a new key using the Appwrite "
              "console.");
    // Checked before the route: a server without the TablesDB routes answers there already.
    EXPECT_EQ(expiring.requests().size(), 1u);
    const auto season = look_up_active_season(old);
    ASSERT_TRUE(season.error);
    EXPECT_EQ(season.error->type, "project_key_expired");
}

// The query filters on the status column, so a table without that column refuses it. The lookup
// then asks once more without a query and looks through what comes back.
TEST_P(BackendTest, ASeasonTableWithoutTheStatusColumnIsListedWhole) {
    StandinOptions options = generation(GetParam());
    options.no_status_column = true;
    // The outermost braces are the array's elements, the next pair is one object, the innermost
    // one its key and value. This season has no status, so it cannot count as active even though
    // it is listed.
    options.seasons = json::array({{{"seasonId", "s-no-status"}}});
    StandinBackend plain(std::move(options));
    const auto lookup = look_up_active_season(config_for(plain.endpoint()));
    // answered says that a season list was obtained, from_backend that a season was taken from it.
    // Here the list came but held no active season.
    EXPECT_TRUE(lookup.answered);
    EXPECT_FALSE(lookup.from_backend);
    std::vector<std::string> queries;
    for (const auto& r : plain.requests()) {
        // On 1.6 the attempt at the missing TablesDB route is not part of the sequence under test,
        // so it is left out.
        if (r.path.find("/tablesdb/") != std::string::npos && !tables()) continue;
        // Told apart by the query string alone: the filtered request carries it, the second one
        // does not.
        queries.push_back(r.path.find("?queries") == std::string::npos ? "whole" : "query");
    }
    EXPECT_THAT(queries, ElementsAre("query", "whole"));
}

TEST_P(BackendTest, RepeatedRaceKeyYieldsTheServersConflictObject) {
    // Stores the race first; with this in place the next upload can only meet the conflict.
    ASSERT_TRUE(!create_document(cfg, race_data, race_id));
    // The same race under another id meets the unique index on raceKey.
    const auto again = create_document(cfg, race_data, race_id);
    ASSERT_FALSE(!again);
    const auto error = json::parse(again->text);
    // The newer API has a type of its own for a broken unique index, the older one uses the same
    // type as for a repeated id.
    const std::string type =
        tables() ? "row_unique_constraint_violation" : "document_already_exists";
    EXPECT_EQ(error["code"], 409);
    EXPECT_EQ(error["type"], type);
    EXPECT_EQ(again->type, type);
    // The refused upload has left the store as it was.
    EXPECT_EQ(server.documents().size(), 1u);
    // The same id: the id's own key answers first.
    const std::string id = server.documents()[0]["$id"];
    const auto same_id = create_document(cfg, race_data, id);
    ASSERT_TRUE(same_id);
    EXPECT_EQ(same_id->type, noun() + "_already_exists");
}

// The two halves differ in what the caller learns. A cut error body gives the fixed text "unknown
// error" and none of its content; a cut 201 comes back as a failure with unconfirmed set.
TEST_P(BackendTest, ErrorBodyCutShortIsUnknownErrorButSuccessStaysSuccess) {
    server.set_fault(Fault::reply(500, R"({"message":"boom"})").truncated());
    const auto failed = create_document(cfg, race_data, race_id);
    ASSERT_FALSE(!failed);
    EXPECT_EQ(failed->text, "unknown error");

    // A success cut short shows nothing stored: it may pass later.
    server.set_fault(Fault::reply(201, R"({"$id":"x"})").truncated());
    const auto cut_success = create_document(cfg, race_data, "x");
    ASSERT_TRUE(cut_success);
    EXPECT_TRUE(cut_success->unconfirmed);
}

TEST_P(BackendTest, TransportFailuresGiveTheClientsOneLineDescription) {
    const int port = closed_port();
    ASSERT_NE(port, 0);
    // A failure that comes at once must come before the time-out, even on a loaded machine.
    const HttpTimeouts ample{2000ms, 5000ms, {}};
    // The 300 ms reply limit of quick ends the stalled case and the one that answers after 5 s.
    // The cases that fail at once get the longer limit, so that the text must come from the
    // failure itself and not from the clock.
    struct Case {
        const char* label;
        std::optional<Fault> fault;
        std::string endpoint;
        std::string prefix;
        HttpTimeouts timeouts;
    } cases[] = {
        {"server down", std::nullopt, "http://127.0.0.1:" + std::to_string(port) + "/v1",
         transport_texts::connect_refused(port), ample},
        {"stalled server", Fault::stall(), server.endpoint(), transport_texts::timed_out, quick},
        {"slow server", Fault::slow(5s), server.endpoint(), transport_texts::timed_out, quick},
        {"dropped connection", Fault::drop(), server.endpoint(), transport_texts::empty_reply,
         ample},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty optional also clears the fault the case before has set.
        server.set_fault(c.fault);
        WatchConfig target = cfg;
        target.appwrite_endpoint = c.endpoint;
        const auto status = create_document(target, race_data, race_id, c.timeouts);
        ASSERT_FALSE(!status);
        // Only the start is compared, because the client may add details of its own. The
        // line-break check matters since the season's log line includes such a text and has to
        // stay one line.
        EXPECT_THAT(status->text, StartsWith(c.prefix));
        EXPECT_THAT(status->text, Not(HasSubstr("\n")));
    }
}

// ---- oversized replies ----

// The figures the README gives under "Limits".
constexpr std::size_t error_text_limit = 2048;
// How much of an error reply is read at all. The text kept from it is much shorter; the bytes
// between the two limits serve to parse the error and to state its full size.
constexpr std::size_t upload_error_limit = 64 * 1024;
// A list of exactly this size is still parsed, one byte more makes it count as unreadable.
constexpr std::size_t season_list_limit = 4 * 1024 * 1024;
// Beyond every socket buffer between the server and the client (tcp_rmem may reach 32 MiB), so
// a server that got all of it out was read to the end.
constexpr std::uint64_t far_past = 64 * 1024 * 1024;
// Long enough for a client that reads everything to get through `far_past` on loopback.
const HttpTimeouts patient{2000ms, 5000ms, {}};

// A body of exactly `size` bytes: head, filler repeated, tail.
StreamedBody sized(std::string head, std::string filler, std::uint64_t size, std::string tail,
                   bool chunked, bool endless = false) {
    StreamedBody body;
    // Has to come before the moves below, which empty the strings being measured. size must be at
    // least head and tail together, or the unsigned subtraction wraps around. The division rounds
    // down, so the size is met exactly when the filler's length divides the rest, as a one-byte
    // filler always does.
    body.repeats = (size - head.size() - tail.size()) / filler.size();
    body.head = std::move(head);
    body.filler = std::move(filler);
    body.tail = std::move(tail);
    body.chunked = chunked;
    body.endless = endless;
    return body;
}

// What a server that was read to the end got out of `body`: an endless one keeps back its tail.
std::uint64_t read_to_the_end(const StreamedBody& body) {
    // The tail is left out for finite bodies too, which makes this a bound for both kinds: a count
    // below it means that the client stopped while filler was still being sent.
    return body.head.size() + body.repeats * body.filler.size();
}

// size is text and not a number because it may also read "more than 65536", for a reply that was
// not read to its end.
std::string cut(std::string kept, const std::string& size) {
    return kept + "… [cut: " + size + " bytes in all]";
}

TEST_P(BackendTest, ErrorReplyFarPastTheLimitIsCutAndNotReadToItsEnd) {
    const std::string filler = "<p>Internal Server Error</p>\n";
    // 29 bytes long. The loop below adds whole copies until the limit is passed, 71 of them or
    // 2059 bytes, and the resize then trims that to the 2048 bytes expected in the text.
    std::string first;
    while (first.size() < error_text_limit) first += filler;
    first.resize(error_text_limit);
    // Reading stops at the read limit, so the full size is unknown. The same words are expected
    // with a Content-Length, although the header names a size there.
    const std::string expected = cut(first, "more than " + std::to_string(upload_error_limit));
    // Chunked replies announce no size, so the limit has to work on the bytes received. The
    // endless bodies would hang a client that waits for the end before it cuts.
    struct Case {
        const char* label;
        bool chunked, endless;
    } cases[] = {
        {"Content-Length", false, false},
        {"chunked", true, false},
        {"chunked, never ending", true, true},
        {"Content-Length, never ending", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto body = sized("", filler, far_past, "", c.chunked, c.endless);
        server.set_fault(Fault::streamed(500, body));
        const auto status = create_document(cfg, race_data, race_id, patient);
        ASSERT_FALSE(!status);
        // Sizes first: a text read whole would flood the failure report.
        ASSERT_EQ(status->text.size(), expected.size());
        EXPECT_EQ(status->text, expected);
        // Proves that the connection was given up early: a client that read everything and cut
        // afterwards would give the same text but let the whole body out.
        EXPECT_LT(server.streamed_bytes(), read_to_the_end(body));
    }
}

// Checks both limits byte by byte: where the shown text is cut, and where the stated size turns
// from a figure into "more than".
TEST_P(BackendTest, ErrorTextWithinTheCutLengthIsUnchangedAndLongerOnesAreCutOnACharacterBoundary) {
    // An Appwrite error object padded to `size` bytes.
    auto conflict = [](std::size_t size) {
        // Real members around a padding of dots, so that the object stays valid JSON at whatever
        // size is asked for, provided it is at least as long as head and tail.
        const std::string head = "{\"message\":\"Document with the requested ID already exists.";
        const std::string tail =
            "\",\n \"code\":409,\"type\":\"document_already_exists\",\"version\":\"1.6.1\"}";
        return head + std::string(size - head.size() - tail.size(), '.') + tail;
    };
    // Each leaves a few bytes free before the cut at 2048: one, two, three and four. The character
    // appended next then either fits exactly or straddles the cut.
    const std::string a2047(2047, 'a'), a2046(2046, 'a'), a2045(2045, 'a'), a2044(2044, 'a');
    // A character that does not fit is dropped whole. After 2047 letters é would take bytes 2048
    // and 2049, so 2047 bytes are kept. The stated size counts the bytes received: 2047 + 2 + 5 =
    // 2054. An invalid byte counts as one there, but as the three bytes of its replacement for the
    // cut: 2045 + 3 = 2048 still fits.
    struct Case {
        const char* label;
        int status;
        std::string body, error;
    } cases[] = {
        {"409 object one byte under the cut length", 409, conflict(2047), conflict(2047)},
        {"409 object exactly at the cut length", 409, conflict(2048), conflict(2048)},
        {"409 object one byte over", 409, conflict(2049),
         cut(conflict(2049).substr(0, 2048), "2049")},
        {"two-byte character across the cut", 500, a2047 + "é tail", cut(a2047, "2054")},
        {"three-byte character across the cut", 500, a2046 + "€ tail", cut(a2046, "2054")},
        {"four-byte character one byte across the cut", 500, a2045 + "😀 tail", cut(a2045, "2054")},
        {"four-byte character ending at the cut", 500, a2044 + "😀 tail", cut(a2044 + "😀", "2053")},
        {"replacement for an invalid byte across the cut", 500, a2047 + "\xFF tail",
         cut(a2047, "2053")},
        {"replacement ending at the cut", 502, a2045 + "\xFF tail", cut(a2045 + "\uFFFD", "2051")},
        {"at the read limit", 500, std::string(upload_error_limit, 'x'),
         cut(std::string(error_text_limit, 'x'), std::to_string(upload_error_limit))},
        {"one byte past the read limit", 500, std::string(upload_error_limit + 1, 'x'),
         cut(std::string(error_text_limit, 'x'),
             "more than " + std::to_string(upload_error_limit))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(Fault::reply(c.status, c.body));
        const auto status = create_document(cfg, race_data, race_id);
        ASSERT_FALSE(!status);
        EXPECT_EQ(status->text, c.error);
    }
}

// A success is read for its id, and that reading is bounded too; otherwise an endless 201 would
// hold up the caller until the clock ends it.
TEST_P(BackendTest, ASuccessBodyIsReadNoFurtherThanItsLimit) {
    struct Case {
        const char* label;
        int status;
        bool chunked, endless;
    } cases[] = {
        {"201, chunked, never ending", 201, true, true},
        {"200, Content-Length far past any limit", 200, false, false},
        {"200, chunked, far past any limit", 200, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The id opens the body and is closed only by the tail. race_id accepts whichever id the
        // reply shows, so a client that read all of it would report success; the failure comes
        // from stopping early.
        const auto body = sized("{\"$id\":\"", "x", far_past, "\"}", c.chunked, c.endless);
        server.set_fault(Fault::streamed(c.status, body));
        const auto status = create_document(cfg, race_data, race_id, patient);
        // No stored race is that large: it shows nothing stored, and may pass later.
        ASSERT_TRUE(status);
        // Either outcome is right: the client may reach its limit first or run out of time first.
        // Both mark the race as not known to be stored.
        EXPECT_TRUE(status->unconfirmed || status->timed_out) << status->text;
        EXPECT_LT(server.streamed_bytes(), read_to_the_end(body));
    }
}

TEST_P(BackendTest, SeasonListPastItsLimitFallsBackLikeAnUnreadableReply) {
    // The padding stands before the documents, so the season can be found only by reading the body
    // to its end. A reader that parsed just a first part would not find "far".
    const std::string head = R"({"total":1,"padding":")";
    const std::string tail = R"(","documents":[{"status":"active","seasonId":"far"}]})";
    const std::string found = "season from Appwrite: far";
    const std::string none = "no active season found in Appwrite, using default";
    // Too long a list is treated like one without an active season, with the same log line. An
    // error status is told from the status line, so its endless body cannot delay or change the
    // message.
    struct Case {
        const char* label;
        int status;
        std::uint64_t size;
        bool chunked, endless;
        std::string season, line;
    } cases[] = {
        {"exactly the limit, Content-Length", 200, season_list_limit, false, false, "far", found},
        {"exactly the limit, chunked", 200, season_list_limit, true, false, "far", found},
        {"one byte past, Content-Length", 200, season_list_limit + 1, false, false,
         "season-default", none},
        {"one byte past, chunked", 200, season_list_limit + 1, true, false, "season-default", none},
        {"far past, Content-Length", 200, far_past, false, false, "season-default", none},
        {"never ending, chunked", 200, far_past, true, true, "season-default", none},
        {"error status: its body is not read", 500, far_past, true, true, "season-default",
         "season fetch failed (HTTP 500 Internal Server Error), using default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto body = sized(head, "x", c.size, tail, c.chunked, c.endless);
        // Guards the cases at the limit: if rounding in sized lost a single byte, "one byte past"
        // would no longer be past it.
        ASSERT_EQ(body.size(), c.size);
        server.set_fault(Fault::streamed(c.status, body));
        const auto call = fetch_logged(cfg, patient);
        EXPECT_EQ(call.season, c.season);
        EXPECT_EQ(call.log, logged(c.line));
        // Checked for the far larger bodies only. One near the limit can disappear into the socket
        // buffers whole, so the server's count says nothing about how far the client read.
        if (c.size == far_past) {
            EXPECT_LT(server.streamed_bytes(), read_to_the_end(body));
        }
    }
}

// Compared as a whole text, since each HTTP client words a bad address its own way; the addresses
// come with their expected errors from the transport texts chosen at build time.
TEST(BackendUrl, EndpointThatIsNotAnAbsoluteHttpUrlFailsBeforeSending) {
    for (const auto& c : transport_texts::bad_urls) {
        SCOPED_TRACE(c.endpoint);
        const auto status = create_document(config_for(c.endpoint), race_data, race_id, quick);
        ASSERT_FALSE(!status);
        EXPECT_EQ(status->text, c.error);
    }
}

// A line break in a value would start a new header line, so a value with a control character stops
// the call before a connection is used, and the fault is named in the error.
TEST_P(BackendTest, ControlCharacterInAHeaderValueIsRefusedBeforeAnythingIsSent) {
    // The value with a NUL needs its length given, 3 + 1 + 4 = 8 bytes, because a plain literal
    // would end at the NUL. A tab is refused as well, although HTTP permits it inside a header
    // value.
    const std::string values[] = {
        "key\r\nX-Injected: 1", "key\n", std::string("key\0rest", 8), "key\tkey", "key\x7f",
        "\x1b[31mkey"};
    for (const char* header : {"X-Appwrite-Project", "X-Appwrite-Key"}) {
        for (const auto& value : values) {
            // Dumped as JSON so that line breaks, NUL and ESC appear as escapes in a failure
            // report.
            SCOPED_TRACE(std::string(header) + " = " + json(value).dump());
            // The conditional below chooses one of two fields of this copy and assigns to it; the
            // other field keeps its good value, so the error must name the header chosen.
            WatchConfig bad = cfg;
            (std::string(header) == "X-Appwrite-Key" ? bad.appwrite_api_key
                                                     : bad.appwrite_project) = value;
            // Names the header but not the value, which may be the key.
            const std::string expected = "invalid value for header " + std::string(header) +
                                         ": control character not allowed";

            const auto status = create_document(bad, race_data, race_id);
            ASSERT_FALSE(!status);
            EXPECT_EQ(status->text, expected);

            // The season lookup makes the same check and falls back on the configured season, with
            // the reason in the log.
            const auto season = fetch_logged(bad);
            EXPECT_EQ(season.season, "season-default");
            EXPECT_EQ(season.log, logged("season fetch error: " + expected + ", using default"));
        }
    }
    // Counted after all the headers and values were tried with both calls: not one request reached
    // the server.
    EXPECT_TRUE(server.requests().empty());
}

// libcurl, for one, drops a header given as a name and a bare colon, so sending an empty value
// takes a special form. The server must see both headers, present and empty.
TEST_P(BackendTest, EmptyHeaderValuesAreStillSent) {
    cfg.appwrite_project = "";
    cfg.appwrite_api_key = "";
    const auto status = create_document(cfg, race_data, race_id);
    ASSERT_FALSE(!status);
    EXPECT_EQ(json::parse(status->text)["type"], "project_not_found");
    // The project is checked before the route: a server without the TablesDB routes answers
    // there already.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(asked_headers(requests[0]),
                ElementsAre(Pair("X-Appwrite-Project", ""), Pair("X-Appwrite-Key", ""),
                            Pair("Content-Type", "application/json")));
}

// Both calls run with settings that make them fail, and neither the error text nor the log may
// show the key.
TEST_P(BackendTest, ApiKeyAppearsInNoErrorTextAndNoLogLine) {
    const std::string marker = "SECRETMARKER";
    // The cases make their error text in different places: from a reply, from a failed connection,
    // from the time-out, from the header check and from the check of the address. In the one with
    // a line break the marker stands before the break, where a partly quoted value would show it.
    struct Case {
        const char* label;
        std::string endpoint, key;
        std::optional<Fault> fault;
    } cases[] = {
        {"rejected key", server.endpoint(), "k-" + marker, std::nullopt},
        {"server down", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1", "k-" + marker,
         std::nullopt},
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
        // One capture covers both calls. The lookup goes through watcher_season and not
        // fetch_logged, which would open a second capture.
        testing::internal::CaptureStderr();
        const auto status = create_document(secret, race_data, race_id, quick);
        const std::string season = watcher_season(secret, quick);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(!status);
        EXPECT_THAT(status->text, Not(HasSubstr(marker)));
        EXPECT_THAT(log, Not(HasSubstr(marker)));
        // Shows that the lookup failed in each case too, so that the log checked above really held
        // an error line.
        EXPECT_EQ(season, "season-default");
    }
}

// Every reader gets the same decoded refusal: the status, Appwrite's type and message when the
// reply is an Appwrite error, the text shown today, and whether the reply was lost to the clock.
TEST_P(BackendTest, ARefusalIsDecodedOnceIntoStatusTypeMessageAndText) {
    // The quotes are escaped in the body. The decoded message shows them plain, while the text
    // keeps the reply as it came, so the two cannot be compared with one string.
    const std::string scope =
        R"j({"message":"app.zorvex@service.localhost (role: applications) missing scopes ([\"rows.write\"])","code":401,"type":"general_unauthorized_scope","version":"1.9.6"})j";
    // An Appwrite error past the 2 KiB cut: its type and message still come through.
    const std::string long_message(3000, 'm');
    // Some 3000 bytes of message put the end of the object beyond the cut. Parsing a text already
    // cut would fail and lose the type; the expected type shows that parsing comes first.
    const std::string long_error =
        json{{"message", long_message}, {"code", 400}, {"type", "document_invalid_structure"}}
            .dump();
    // type and message stay empty unless the reply has them in a usable form: a number, null or a
    // 200-byte type is ignored, and the text then still shows the reply. An empty text here means
    // that the text is not compared.
    struct Case {
        const char* label;
        std::optional<Fault> fault;
        long status;
        std::string type, message, text;
        bool timed_out;
    } cases[] = {
        {"Appwrite error", Fault::reply(401, scope), 401, "general_unauthorized_scope",
         R"j(app.zorvex@service.localhost (role: applications) missing scopes (["rows.write"]))j",
         scope, false},
        {"the stand-in's own conflict", std::nullopt, 409,
         tables() ? "row_unique_constraint_violation" : "document_already_exists", "", "", false},
        {"over 2 KiB: parsed before the cut, only the message is cut",
         Fault::reply(400, long_error), 400, "document_invalid_structure",
         cut(std::string(2048, 'm'), "3000"),
         cut(long_error.substr(0, 2048), std::to_string(long_error.size())), false},
        {"not JSON", Fault::reply(502, "<html>Bad Gateway</html>"), 502, "", "",
         "<html>Bad Gateway</html>", false},
        {"JSON without Appwrite's members", Fault::reply(500, R"({"type":7,"message":null})"), 500,
         "", "", R"({"type":7,"message":null})", false},
        {"a type no Appwrite error has",
         Fault::reply(500, json{{"type", std::string(200, 't')}}.dump()), 500, "", "",
         json{{"type", std::string(200, 't')}}.dump(), false},
        {"body cut short", Fault::reply(500, R"({"message":"boom","type":"x"})").truncated(), 500,
         "", "", "unknown error", false},
    };
    // An empty result converts to false, so this asserts that the first upload was stored.
    ASSERT_FALSE(
        create_document(cfg, race_data, race_id));  // the conflict case finds this one stored
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(c.fault);
        const auto refused = create_document(cfg, race_data, race_id);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_EQ(refused->type, c.type);
        if (c.status == 409 && tables()) {
            EXPECT_EQ(refused->message,
                      "Row violates a unique column constraint. Try again with different "
                      "value(s).");
        } else if (c.status == 409) {
            EXPECT_THAT(refused->message,
                        testing::EndsWith("already exists. Try again with a different ID or "
                                          "use ID.unique() to generate a unique ID."));
        } else {
            EXPECT_EQ(refused->message, c.message);
        }
        if (!c.text.empty()) {
            EXPECT_EQ(refused->text, c.text);
        }
        EXPECT_EQ(refused->timed_out, c.timed_out);
    }
}

// status and timed_out together tell how far a call got before it failed.
TEST_P(BackendTest, ARefusalSaysWhenNoWholeReplyCameInTime) {
    // Long enough for the status line and headers to arrive, yet shorter than the 5 s the body is
    // held back.
    const HttpTimeouts head_in_time{2000ms, 3000ms, {}};
    const HttpTimeouts ample{2000ms, 5000ms, {}};
    const int port = closed_port();
    // Without a status line the status is 0, whether the clock ran out or the connection failed;
    // timed_out tells these apart. When the headers came and the body did not, the status is kept:
    // 500 with timed_out true.
    struct Case {
        const char* label;
        std::optional<Fault> fault;
        std::string endpoint;
        HttpTimeouts timeouts;
        long status;
        bool timed_out;
    } cases[] = {
        {"no reply at all", Fault::stall(), server.endpoint(), quick, 0, true},
        {"body late", Fault::slow_body(5s, 500, R"({"message":"late","type":"x"})"),
         server.endpoint(), head_in_time, 500, true},
        {"connection refused", std::nullopt, "http://127.0.0.1:" + std::to_string(port) + "/v1",
         ample, 0, false},
        {"connection dropped", Fault::drop(), server.endpoint(), ample, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(c.fault);
        WatchConfig target = cfg;
        target.appwrite_endpoint = c.endpoint;
        const auto refused = create_document(target, race_data, race_id, c.timeouts);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_EQ(refused->timed_out, c.timed_out);
        // Even the late body, which names a type, gives none: a body that did not arrive in time
        // is not decoded.
        EXPECT_EQ(refused->type, "");
        EXPECT_FALSE(refused->text.empty());
    }
}

// Every byte of `text` as \u00XX, the way a JSON writer may escape any character.
std::string u_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += "\\u00";
        out += "0123456789abcdef"[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += "0123456789abcdef"[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Every byte of `text` as %XX.
std::string percent_encoded(std::string_view text, bool lower = false) {
    // Goes byte by byte, so it also fits characters of several bytes: / gives %2F, or %2f in lower
    // case, and é gives %C3%A9.
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        out += '%';
        out += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        out += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// The key in every form a server or a proxy may echo it: as it is, JSON-escaped as nlohmann and
// as Appwrite's PHP write it (\/ and \uXXXX for every non-ASCII character, a surrogate pair past
// U+FFFF), percent-encoded, and mixed. Masked whole, with what is around it kept.
TEST(MaskKey, HidesTheKeyInEveryFormItMayBeEchoedIn) {
    // Picked so that each way of writing differs somewhere: a slash, quotes, a backslash, a space,
    // a two-byte character and one beyond U+FFFF.
    const std::string key = "k/\"q\"\\ \u00e9\U0001F600-end";  // k/"q"\ é😀-end
    struct Case {
        const char* label;
        std::string echoed;
    };
    // json(key).dump() puts quotes around the text, and the substr drops the first and the last
    // character to leave the escaped key alone. The emoji U+1F600 is written as the pair d83d
    // de00.
    const Case cases[] = {
        {"as it is", key},
        {"JSON as nlohmann writes it", json(key).dump().substr(1, json(key).dump().size() - 2)},
        {"JSON as PHP writes it", R"(k\/\"q\"\\ \u00e9\ud83d\ude00-end)"},
        {"JSON with upper-case hex", R"(k\/\"q\"\\ \u00E9\uD83D\uDE00-end)"},
        {"every character \\u-escaped",
         R"(\u006b\u002f\u0022\u0071\u0022\u005c\u0020\u00e9\ud83d\ude00\u002d\u0065\u006e\u0064)"},
        {"percent-encoded", percent_encoded(key)},
        {"percent-encoded in lower case", percent_encoded(key, true)},
        {"a form field, + for the space", "k%2F%22q%22%5C+%C3%A9%F0%9F%98%80-end"},
        {"forms mixed", R"(k%2F\"q")" + std::string("\\\\") + "%20\u00e9\xF0\x9F\x98\x80-end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The key stands twice between other characters, so the check covers a second occurrence
        // and the text right up against each one.
        EXPECT_EQ(mask_key("<" + c.echoed + "> and <" + c.echoed + ">", key), "<***> and <***>");
    }
    // Each differs from the key in one place: another letter case, è for é, a first surrogate
    // without its second, and a percent sign followed by something that is not hexadecimal. None
    // may be masked in part.
    const std::pair<std::string, std::string> kept[] = {
        {"a near miss", "k/\"q\"\\ \u00e9\U0001F600-enD"},
        {"a wrong escape", R"(k\/\"q\"\\ \u00e8\ud83d\ude00-end)"},
        {"half a surrogate pair", R"(k\/\"q\"\\ \u00e9\ud83d-end)"},
        {"a bad percent byte", "k%2G\"q\"\\ \u00e9\U0001F600-end"},
    };
    for (const auto& [label, text] : kept) {
        SCOPED_TRACE(label);
        EXPECT_EQ(mask_key(text, key), text);
    }
    // A key shorter than the settings take is left alone; whatever the key, other text is kept.
    EXPECT_EQ(mask_key("abc abc", "abc"), "abc abc");
    EXPECT_EQ(mask_key("no key here: %41 \\u0041", "secret-key"), "no key here: %41 \\u0041");
}

// A server or a proxy that echoes the key in its reply: no text made from a reply shows the key
// or any 8-byte piece of it, wherever the key falls against the cuts.
TEST_P(BackendTest, AKeyEchoedByTheServerIsMaskedBeforeAnyCut) {
    const std::string key = "standard_6f1d2c3b4a59687766554433221100ffeeddccbbaa";
    cfg.appwrite_api_key = key;
    StandinOptions echoing_options;
    // The server must accept this key, or the last step below would meet a refusal and never come
    // to read a season.
    echoing_options.api_key = key;
    StandinBackend echoing{echoing_options};
    cfg.appwrite_endpoint = echoing.endpoint();
    auto appwrite_error = [](const std::string& message) {
        return json{{"message", message}, {"code", 401}, {"type", "user_unauthorized"}}.dump();
    };
    // Puts the key so that it starts `before` bytes ahead of the 2 KiB cut of the whole text.
    auto across_the_cut = [&](std::size_t before) {
        // The head takes 12 bytes. For before = 1 there are 2035 letters p after it, so the key
        // starts at offset 2047 and one byte of it lies inside the cut.
        const std::string head = R"({"message":")";
        return head + std::string(2048 - before - head.size(), 'p') + key + R"(","type":"x"})";
    };
    auto message_across_the_cut = [&](std::size_t before) {
        // The message is cut separately from the whole text, so the place is counted from the
        // message's own start. The 1000 bytes after the key make sure that the message is long
        // enough to be cut.
        return appwrite_error(std::string(2048 - before, 'p') + key + std::string(1000, 'q'));
    };
    // Cutting first and masking afterwards would leave the beginning of the key, no longer
    // recognisable as the key. With the mask put in first, the case one byte ahead of the cut
    // keeps one star of three, which is why a single star is looked for below.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"in Appwrite's message", appwrite_error("Invalid API key: " + key)},
        {"in the type", json{{"message", "m"}, {"type", key}}.dump()},
        {"in an HTML page", "<html><p>key " + key + " refused</p></html>"},
        {"twice, back to back", appwrite_error(key + key)},
        {"across the cut of the text, 1 byte in", across_the_cut(1)},
        {"across the cut of the text, 8 bytes in", across_the_cut(8)},
        {"across the cut of the text, 20 bytes in", across_the_cut(20)},
        {"across the cut of the message, 1 byte in", message_across_the_cut(1)},
        {"across the cut of the message, 9 bytes in", message_across_the_cut(9)},
        {"each character \\u-escaped, in a JSON body",
         R"({"message":")" + u_escaped(key) + R"("})"},
        {"percent-encoded, in an HTML page", "<a href=\"/x?k=" + percent_encoded(key) + "\">"},
    };
    // The whole key and each run of 8 bytes in it. The 51-byte key gives 44 such runs, so a
    // fragment left by a cut is found wherever it starts. Adding 8 to i instead of subtracting
    // from the size avoids an unsigned wrap-around.
    std::vector<std::string> pieces{key};
    for (std::size_t i = 0; i + 8 <= key.size(); ++i) pieces.push_back(key.substr(i, 8));
    for (const auto& [label, body] : bodies) {
        SCOPED_TRACE(label);
        echoing.set_fault(Fault::reply(401, body));
        // Stays open over all four calls, so a line logged by one of them is checked along with
        // the error texts.
        testing::internal::CaptureStderr();
        const auto refused = create_document(cfg, race_data, race_id, patient);
        const auto season = watcher_season(cfg, patient);
        const auto lookup = look_up_active_season(cfg, patient);
        const auto probe = probe_race_collection(cfg, patient);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(refused);
        // Each text that can carry something of the reply: the upload's, the lookup's and the
        // probe's, with the log and the season.
        const std::string outputs[] = {
            refused->text,    refused->message,    refused->type,    log,   lookup.reason,
            probe.error.text, probe.error.message, probe.error.type, season};
        for (const auto& out : outputs) {
            for (const auto& piece : pieces) EXPECT_THAT(out, Not(HasSubstr(piece)));
        }
        // The mask itself may be cut, but something of it shows.
        EXPECT_THAT(refused->text + refused->message + refused->type, HasSubstr("*"));
    }
    // A season id that holds the key is passed over like any unusable one.
    echoing.set_fault(std::nullopt);
    // Here the key arrives in a successful reply. Masking would turn it into an invented season,
    // so the id is refused and the log gives the reason without quoting it.
    echoing.set_seasons(json::array({{{"status", "active"}, {"seasonId", "s-" + key}}}));
    const auto call = fetch_logged(cfg, patient);
    EXPECT_EQ(call.season, "season-default");
    EXPECT_EQ(call.log,
              logged("season id from Appwrite refused (it holds the API key), using default"));
}

// ---- season lookup ----

// {"method":"equal","attribute":"status","values":["active"]}, as Appwrite's own SDK writes it.
const std::string active_query =
    "?queries%5B%5D=%7B%22method%22%3A%22equal%22%2C%22attribute%22%3A%22status%22%2C%22values%22"
    "%3A%5B%22active%22%5D%7D";

TEST_P(BackendTest, SeasonLookupAsksForTheActiveSeasonsOnly) {
    // The braces again build an array of one object, whose members are the status and the season
    // id.
    server.set_seasons(json::array({{{"status", "active"}, {"seasonId", "s1"}}}));
    EXPECT_EQ(fetch_logged(cfg).season, "s1");
    const auto requests = answered();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The query string is compared with its encoding, since brackets and quotes have to be
    // percent-encoded in a URL.
    EXPECT_EQ(requests[0].path, api_path("zorvex_seasons") + active_query);
    // No Content-Type on a request without a body, unlike the upload.
    EXPECT_THAT(asked_headers(requests[0]), ElementsAre(Pair("X-Appwrite-Project", "zorvex-test"),
                                                        Pair("X-Appwrite-Key", "test-key")));
    EXPECT_EQ(requests[0].body, "");
}

// The lookup checks each document itself, also after asking for active ones: status must be
// exactly "active" and seasonId a string. The first document that passes decides.
TEST_P(BackendTest, FirstDocumentMarkedActiveWithAStringSeasonIdWins) {
    const std::string none = "no active season found in Appwrite, using default";
    auto doc = [](json status, json season) {
        return json{{"status", status}, {"seasonId", season}};
    };
    // An element that does not fit is skipped and the search goes on, so with a numeric id in
    // front the season is s2. The default is taken only when the list has been gone through
    // without a match.
    struct Case {
        const char* label;
        json documents;
        std::string season, line;
    } cases[] = {
        {"one active", json::array({doc("closed", "s0"), doc("active", "s1")}), "s1",
         "season from Appwrite: s1"},
        {"two active: the first", json::array({doc("active", "s1"), doc("active", "s2")}), "s1",
         "season from Appwrite: s1"},
        {"active only in lower case, exactly",
         json::array(
             {doc("Active", "a"), doc(" active", "b"), doc("active ", "c"), doc("ACTIVE", "d")}),
         "season-default", none},
        {"numeric seasonId is passed over", json::array({doc("active", 7), doc("active", "s2")}),
         "s2", "season from Appwrite: s2"},
        {"missing seasonId is passed over",
         json::array({{{"status", "active"}}, doc("active", "s3")}), "s3",
         "season from Appwrite: s3"},
        {"status that is not a string", json::array({doc(true, "s1"), doc(nullptr, "s2")}),
         "season-default", none},
        {"non-object elements are passed over",
         json::array({1, "active", nullptr, doc("active", "s4")}), "s4",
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

// With status 200, a body that cannot be used is treated like a list without an active season and
// not like a fetch error.
TEST_P(BackendTest, ReplyWithoutADocumentsArrayFallsBack) {
    const std::string none = "no active season found in Appwrite, using default";
    // Sent as raw replies so that their shape is free. An object in place of the array is not
    // searched, even though it looks like an active season. An invalid byte in an id is replaced
    // by U+FFFD and the id is still used.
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
        {"{\"documents\":[{\"status\":\"active\",\"seasonId\":\"s\xFF\"}]}", "s\uFFFD",
         "season from Appwrite: s\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.set_fault(Fault::reply(200, c.body));
        const auto call = fetch_logged(cfg);
        EXPECT_EQ(call.season, c.season);
        EXPECT_EQ(call.log, logged(c.line));
    }
    // The body would name an active season if it were complete; since it was cut short, it is not
    // used.
    server.set_fault(
        Fault::reply(200, R"({"documents":[{"status":"active","seasonId":"s1"}]})").truncated());
    EXPECT_EQ(fetch_logged(cfg).log, logged(none));
}

// The season falls back, and the log line carries the status code with its phrase and nothing of
// the body.
TEST_P(BackendTest, ErrorStatusFallsBackWithCodeAndPhrase) {
    // 599 has no standard phrase, so a fixed text stands in its place. In the case of the
    // redirect, following it would show another status or none.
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
    // An active season is there to be found, so the default can only come from the failure in each
    // case.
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

// A season id is stamped on every upload and event and written to the log: a backend must not
// be able to make it megabytes long or fill it with control characters.
TEST_P(BackendTest, SeasonIdTooLongOrWithControlCharactersCountsAsMissing) {
    auto doc = [](const std::string& season) {
        return json{{"status", "active"}, {"seasonId", season}};
    };
    // The 4,000,000 bytes stay below the 4 MiB (4,194,304) allowed for the list, so this reply is
    // read in full and refused for the id's length, not for the size of the list.
    const std::string at_limit(256, 's'), past_limit(257, 's'), huge(4'000'000, 's');
    // The check works on characters and not on bytes. NEL is the control character U+0085, written
    // C2 85, and is refused, while the arrow E2 86 92 contains bytes from the same range and is
    // accepted.
    struct Case {
        const char* label;
        json documents;
        std::string season, line;
    } cases[] = {
        {"256 bytes is a season id", json::array({doc(at_limit)}), at_limit,
         "season from Appwrite: " + at_limit},
        {"257 bytes is not", json::array({doc(past_limit)}), "season-default",
         "season id from Appwrite refused (257 bytes, more than 256), using default"},
        {"4 MB is not", json::array({doc(huge)}), "season-default",
         "season id from Appwrite refused (4000000 bytes, more than 256), using default"},
        {"ESC", json::array({doc("S1\x1b[2J")}), "season-default",
         "season id from Appwrite refused (control characters), using default"},
        {"line feed", json::array({doc("S1\n[12:00:00.000] forged")}), "season-default",
         "season id from Appwrite refused (control characters), using default"},
        {"tab", json::array({doc("S\t1")}), "season-default",
         "season id from Appwrite refused (control characters), using default"},
        {"DEL", json::array({doc("S1\x7f")}), "season-default",
         "season id from Appwrite refused (control characters), using default"},
        {"NEL (C1)", json::array({doc("S1\xC2\x85")}), "season-default",
         "season id from Appwrite refused (control characters), using default"},
        {"accents and symbols are fine",
         json::array({doc("saison-\xC3\xA9t\xC3\xA9 \xE2\x86\x92 2")}),
         "saison-\xC3\xA9t\xC3\xA9 \xE2\x86\x92 2",
         "season from Appwrite: saison-\xC3\xA9t\xC3\xA9 \xE2\x86\x92 2"},
        {"passed over like a missing one", json::array({doc(past_limit), doc("s2")}), "s2",
         "season from Appwrite: s2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_seasons(c.documents);
        const auto call = fetch_logged(cfg);
        // Sizes first: a 4 MB text would flood the failure report.
        ASSERT_EQ(call.season.size(), c.season.size());
        // The refusal states the length and does not quote the id, so the line stays short even
        // for the largest one.
        ASSERT_LT(call.log.size(), 1024u);
        EXPECT_EQ(call.season, c.season);
        EXPECT_EQ(call.log, logged(c.line));
    }
    // A configured season of any kind is the user's own and is returned as it is.
    cfg.season_id = past_limit;
    // The configured season here has 257 bytes, one more than is accepted from the backend, and
    // the backend's own id is refused, so the fallback must return it uncut.
    server.set_seasons(json::array({doc(huge)}));
    const auto call = fetch_logged(cfg);
    ASSERT_EQ(call.season.size(), past_limit.size());
    EXPECT_EQ(call.season, past_limit);
}

// A reply that starts in time and whose body then runs out of time is a time-out, not "unknown
// error" nor an empty season list.
TEST_P(BackendTest, ABodyThatRunsOutOfTimeSaysSo) {
    // Both bodies are complete and meaningful. If the late reply were used after all, the season
    // would be s1 or the text would show the server's message.
    const std::string list = R"({"total":1,"documents":[{"status":"active","seasonId":"s1"}]})";
    const std::string error_object =
        R"({"message":"Server Error","code":500,"type":"general_unknown"})";
    // The header block must come in time, even on a loaded machine or under an emulator; each
    // body comes later than that (its wait starts after the header block), or never.
    const HttpTimeouts head_in_time{2000ms, 3000ms, {}};

    // The headers come at once and the body 5 s later, so the 3 s run out while the body is
    // awaited. That is why the text can name the status as well as the limit.
    server.set_fault(Fault::slow_body(5s, 500, error_object));
    const auto upload = create_document(cfg, race_data, race_id, head_in_time);
    ASSERT_FALSE(!upload);
    EXPECT_EQ(upload->text,
              "timed out after 3000 ms reading the reply (HTTP 500 Internal Server Error)");

    // 1000 bytes are far below the read limits, so it is the clock and not the size that ends this
    // call.
    server.set_fault(Fault::streamed(503, sized("<html>", "x", 1000, "", true, /*endless=*/true)));
    const auto endless = create_document(cfg, race_data, race_id, head_in_time);
    ASSERT_FALSE(!endless);
    EXPECT_EQ(endless->text,
              "timed out after 3000 ms reading the reply (HTTP 503 Service Unavailable)");

    server.set_fault(Fault::slow_body(5s, 200, list));
    auto call = fetch_logged(cfg, head_in_time);
    EXPECT_EQ(call.season, "season-default");
    EXPECT_EQ(call.log,
              logged("season fetch error: timed out after 3000 ms reading the reply (HTTP 200 OK), "
                     "using default"));

    // With its tail this would be a valid empty list and the log would say that no season is
    // active. The tail is held back, so the time-out must be reported instead.
    server.set_fault(
        Fault::streamed(200, sized(R"({"documents":[)", " ", 1000, "]}", false, /*endless=*/true)));
    call = fetch_logged(cfg, head_in_time);
    EXPECT_EQ(call.season, "season-default");
    EXPECT_EQ(call.log,
              logged("season fetch error: timed out after 3000 ms reading the reply (HTTP 200 OK), "
                     "using default"));

    // No reply at all: the client's own words, which name the time-out too.
    server.set_fault(Fault::stall());
    call = fetch_logged(cfg, quick);
    // No status was received, so there is none to name, and the text starts with the client's own
    // wording for a time-out.
    EXPECT_THAT(call.log,
                StartsWith("[watcher] season fetch error: " + transport_texts::timed_out));

    // A success whose body runs out of time may have stored the row: a time-out, tried again.
    server.set_fault(Fault::slow_body(5s));
    const auto slow_success = create_document(cfg, race_data, race_id, head_in_time);
    ASSERT_TRUE(slow_success);
    // The status was 201, but the id was never seen, so the call fails with timed_out set and
    // leaves it open whether the row exists.
    EXPECT_TRUE(slow_success->timed_out);
    EXPECT_EQ(slow_success->text, "timed out after 3000 ms reading the reply (HTTP 201 Created)");
}

TEST(BackendSeason, UnreachableServerFallsBackToTheConfiguredSeasonEvenWhenEmpty) {
    const int port = closed_port();
    WatchConfig cfg = config_for("http://127.0.0.1:" + std::to_string(port) + "/v1");
    // The loop variable is a std::string of its own, since the list holds character pointers. An
    // empty configured season is returned as it is and not replaced.
    for (const std::string configured : {"season-default", ""}) {
        SCOPED_TRACE(configured);
        cfg.season_id = configured;
        const auto call = fetch_logged(cfg, quick);
        EXPECT_EQ(call.season, configured);
        EXPECT_THAT(call.log, StartsWith("[watcher] season fetch error: " +
                                         transport_texts::connect_refused(port)));
        EXPECT_THAT(call.log, testing::EndsWith(", using default\n"));
        // One line break, so the error text, whatever the client put into it, did not split the
        // log line.
        EXPECT_EQ(std::count(call.log.begin(), call.log.end(), '\n'), 1);
    }
}

// ---- the two APIs, the key's scopes and the server's generation ----

// What an organiser meets: a key made in a current console has only the rows.* scopes, an older
// key only the documents.* ones; each must upload and find the season on the server it was made
// for, and a key the route does not take is told by Appwrite's own refusal.
TEST(BackendGenerations, EachKeyUploadsAndFindsTheSeasonWhereItsScopesAreTaken) {
    // The two families of scopes, named after rows for the newer API and after documents for the
    // older one.
    const std::vector<std::string> new_scopes{"rows.read", "rows.write"};
    const std::vector<std::string> old_scopes{"documents.read", "documents.write"};
    // The newer server takes either family on its TablesDB route, so an old key works there. The
    // older one does not know rows.*, so both calls are refused on its collection route and the
    // season is the default. With rows.read alone the season is found while the upload is refused.
    struct Case {
        const char* label;
        std::string release;
        std::vector<std::string> scopes;
        std::string upload_type;  // empty: stored
        std::string season;
        std::string path;  // where the race went, or was refused
    } cases[] = {
        {"1.9, new scopes only", "1.9", new_scopes, "", "s1",
         "/v1/tablesdb/zorvex/tables/races/rows"},
        {"1.9, old scopes only", "1.9", old_scopes, "", "s1",
         "/v1/tablesdb/zorvex/tables/races/rows"},
        {"1.6, old scopes", "1.6", old_scopes, "", "s1",
         "/v1/databases/zorvex/collections/races/documents"},
        {"1.6, a key with the new scopes alone", "1.6", new_scopes, "general_unauthorized_scope",
         "season-default", "/v1/databases/zorvex/collections/races/documents"},
        {"1.9, a key that may read but not write",
         "1.9",
         {"rows.read"},
         "general_unauthorized_scope",
         "s1",
         "/v1/tablesdb/zorvex/tables/races/rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StandinOptions options = generation(c.release);
        options.scopes = c.scopes;
        options.seasons = json::array({{{"status", "active"}, {"seasonId", "s1"}}});
        StandinBackend server{options};
        WatchConfig cfg = config_for(server.endpoint());
        HttpTimeouts run;
        // Shared by the two calls below. What the lookup learns about the server's API is used by
        // the upload, as in a run of the watcher.
        run.api = new_server_api();
        testing::internal::CaptureStderr();
        const std::string season = watcher_season(cfg, run);
        const auto refused = create_document(cfg, race_data, race_id, run);
        // The text is not needed. The call ends the capture, so that the next case can open its
        // own.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(season, c.season);
        EXPECT_EQ(refused ? refused->type : "", c.upload_type);
        // The upload was the last call, so the last request is the race's, also when an earlier
        // one went to a missing route.
        EXPECT_EQ(server.requests().back().path, c.path);
        EXPECT_EQ(server.documents().size(), c.upload_type.empty() ? 1u : 0u);
        if (refused) {
            EXPECT_EQ(refused->status, 401);
            // The refusal lists the missing scopes, which tells the organiser what the key lacks.
            EXPECT_THAT(refused->message, HasSubstr("missing scopes ("));
        }
    }
}

// One run learns the server's API once: one debug-log line says which, and a server without
// the TablesDB routes is asked there only by the first call.
TEST(BackendGenerations, ARunLearnsTheServersApiOnceAndSaysSo) {
    // Three calls make three requests on 1.9. On 1.6 the lookup first tries the TablesDB route,
    // which makes four; the two uploads go straight to the collection route.
    struct Case {
        std::string release, line;
        std::size_t requests;  // for a season lookup and two uploads
    } cases[] = {
        {"1.9", "backend API: TablesDB rows", 3},
        {"1.6", "backend API: collection documents (this server has no TablesDB routes)", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        StandinOptions options = generation(c.release);
        options.seasons = json::array({{{"status", "active"}, {"seasonId", "s1"}}});
        // The same race is uploaded twice below, which the unique index on raceKey would refuse.
        options.unique_race_key = false;
        StandinBackend server{options};
        WatchConfig cfg = config_for(server.endpoint());
        HttpTimeouts run;
        run.api = new_server_api();
        testing::internal::CaptureStderr();
        EXPECT_EQ(watcher_season(cfg, run), "s1");
        EXPECT_FALSE(create_document(cfg, race_data, race_id, run));
        EXPECT_FALSE(create_document(cfg, race_data, race_id, run));
        const std::string log = testing::internal::GetCapturedStderr();
        // The API is found out during the lookup, so its line comes before the season's. The two
        // uploads add no line.
        EXPECT_EQ(log, logged(c.line) + logged("season from Appwrite: s1"));
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(server.documents().size(), 2u);
        // A new start asks again.
        HttpTimeouts next;
        // What was learned lives in this object and not in the process, so a new one logs the line
        // again.
        next.api = new_server_api();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(create_document(cfg, race_data, race_id, next));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), logged(c.line));
    }
}

// A 404 that is no Appwrite error (a proxy, or a server before 1.8 behind one) also means the
// route is missing; a 404 that is Appwrite's word on the project or the database does not.
TEST(BackendGenerations, OnlyAMissingRouteSendsTheCallToTheOtherApi) {
    // Each case ends in a 404, so the status tells nothing; the number of requests shows whether
    // the other API was tried. The fault and the wrong endpoint hit both routes, which gives two.
    struct Case {
        const char* label;
        std::optional<tools::Fault> fault;
        std::function<void(WatchConfig&)> change;
        std::size_t requests;
    } cases[] = {
        {"a proxy's own 404 page", Fault::reply(404, "<html>404 Not Found</html>"),
         [](WatchConfig&) {}, 2},
        {"Appwrite's unknown route", std::nullopt,
         [](WatchConfig& c) { c.appwrite_endpoint += "/x"; }, 2},
        {"an unknown project", std::nullopt, [](WatchConfig& c) { c.appwrite_project = "other"; },
         1},
        {"an unknown database", std::nullopt, [](WatchConfig& c) { c.db_id = "other"; }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StandinBackend server{generation("1.9")};
        // Without a path the fault applies to the collection route as well, so the second attempt
        // gets the same page.
        server.set_fault(c.fault);
        WatchConfig cfg = config_for(server.endpoint());
        c.change(cfg);
        const auto refused = create_document(cfg, race_data, race_id);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404);
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

// Without a query Appwrite answers the first 25 documents in the order they were made: an
// active season made 26th or later was never seen.
TEST_P(BackendTest, AnActiveSeasonPastTheFirstPageIsFound) {
    // 40 archived seasons push the active one to place 41. A first page of 25 would end at old-24,
    // so s41 can come only from a list that the server filtered by status.
    json seasons = json::array();
    for (int i = 0; i < 40; ++i)
        seasons.push_back({{"status", "archived"}, {"seasonId", "old-" + std::to_string(i)}});
    seasons.push_back({{"status", "active"}, {"seasonId", "s41"}});
    server.set_seasons(seasons);
    EXPECT_EQ(fetch_logged(cfg).season, "s41");
}

// A server that refuses the query (one before 1.5 reads queries in another syntax) is asked
// for the list as before, and the first active season of its first page is taken.
TEST(BackendGenerations, AServerThatRefusesTheQueryIsAskedWithoutIt) {
    // This generation has neither the TablesDB routes nor the query syntax sent, so both fallbacks
    // happen in one lookup: first to the other API, then to the list without a query.
    StandinOptions options = generation("1.4");
    // The archived season comes first on purpose: the unfiltered list returns both, and the client
    // has to pass over s0 by itself.
    options.seasons = json::array(
        {{{"status", "archived"}, {"seasonId", "s0"}}, {{"status", "active"}, {"seasonId", "s1"}}});
    StandinBackend server{options};
    testing::internal::CaptureStderr();
    // No shared api object is given here, so what is learned about the server holds only within
    // this one lookup.
    EXPECT_EQ(watcher_season(config_for(server.endpoint())), "s1");
    testing::internal::GetCapturedStderr();
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    // The second request goes straight to the API the first one found.
    EXPECT_THAT(paths, ElementsAre("/v1/tablesdb/zorvex/tables/zorvex_seasons/rows" + active_query,
                                   "/v1/databases/zorvex/collections/zorvex_seasons/documents" +
                                       active_query,
                                   "/v1/databases/zorvex/collections/zorvex_seasons/documents"));
}

// A request without a key is a guest's: it may list and create only what guests are allowed,
// here nothing, which Appwrite tells as an empty list and a 401 on creation.
TEST_P(BackendTest, ARequestWithoutAKeyIsAGuests) {
    server.set_seasons(json::array({{{"status", "active"}, {"seasonId", "s1"}}}));
    cfg.appwrite_api_key = "";
    // The empty list comes as a success, so the lookup looks like that of a server without an
    // active season. The missing key shows only when something is to be created.
    const auto lookup = look_up_active_season(cfg);
    EXPECT_TRUE(lookup.answered);
    EXPECT_FALSE(lookup.from_backend);
    const auto refused = create_document(cfg, race_data, race_id);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->type, "user_unauthorized");
}

// The schema organisers deploy (packaging/appwrite/appwrite.config.json, pushed with Appwrite's
// command-line client) holds every member of a race document with its type, and nothing else:
// a race uploads into it on either generation, the check's probe is refused by it, and a
// document that strays from it is refused as Appwrite refuses it.
TEST_P(BackendTest, ARaceFitsTheDeployedSchemaExactly) {
    // The path is set by the build. It is opened in binary mode, so the file's bytes reach the
    // parser untranslated.
    std::ifstream in(ZORVEX_SCHEMA_FILE, std::ios::binary);
    // Under Wine the build tree's absolute path is on drive Z:.
    if (!in) in.open(std::string("Z:") + ZORVEX_SCHEMA_FILE, std::ios::binary);
    // A file that cannot be opened or parsed gives a discarded value here and fails the next check
    // instead of throwing.
    const json schema = json::parse(in, nullptr, false);
    ASSERT_TRUE(schema.is_object());
    StandinOptions options = generation(GetParam());
    options.schema = schema;
    StandinBackend strict{options};
    WatchConfig target = config_for(strict.endpoint());
    // A race as the watcher writes it, member for member.
    const std::string race =
        R"j({"beginTimeRaw":"20261214190530","body":"Pipe Frame","course":"Sunset Harbor",)j"
        R"j("createdAtIso":"2026-12-14T19:08:00.123+00:00","driver":"Comet","endTimeRaw":"20261214190753",)j"
        R"j("engine":"150cc","finishReason":"Finish","mode":"Local","playerName":"Zoé","points":10,)j"
        R"j("raceKey":"T1-20261214190753-Sunset Harbor-Zoé","raceNo":1,"raceTimeMs":143000,)j"
        R"j("raceTimeSec":143.0,"rank":3,"rule":"VS","seasonId":"S1","tire":"Roller","tournamentId":"T1",)j"
        R"j("wing":"Cloud Glider"})j";
    // Equal counts and an accepted upload together show that the two sets match: a member without
    // a column is refused, and so is a required column without a member.
    const auto races = schema["tables"][0]["columns"];
    EXPECT_EQ(races.size(), json::parse(race).size());
    EXPECT_FALSE(create_document(target, race, "unique()"));
    ASSERT_EQ(strict.documents().size(), 1u);

    // Parses a fresh copy each time, so the changes of one case do not add up with those of the
    // next.
    auto changed = [&](const std::function<void(json&)>& change) {
        json data = json::parse(race);
        change(data);
        // Without another key the unique index on raceKey could refuse the document, since the
        // race itself is already stored.
        data["raceKey"] = "another";
        return data.dump();
    };
    // One case for each way to stray from the schema: a member too many, one too few and one of
    // the wrong type. The message names the member concerned.
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        std::string message;
    } cases[] = {
        {"a member no column holds", [](json& d) { d["lap"] = 1; }, "Unknown attribute: \"lap\""},
        {"a member left out", [](json& d) { d.erase("wing"); },
         "Missing required attribute \"wing\""},
        {"a number as text", [](json& d) { d["rank"] = "3"; },
         "Attribute \"rank\" has invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto refused = create_document(target, changed(c.change), "unique()");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->type, noun() + "_invalid_structure");
        EXPECT_THAT(refused->message, HasSubstr(c.message));
    }
    // The probe is refused for its structure, and that is the proof of write access: the server
    // looked at the document after accepting the key.
    EXPECT_EQ(probe_race_collection(target).access, WriteAccess::granted);
    EXPECT_EQ(strict.documents().size(), 1u);
}

// ---- the settings check's probes ----

TEST_P(BackendTest, WriteProbeTellsAKeyThatMayWriteFromEachRefusalAndCreatesNothing) {
    // The type decides and not the status alone: a 400 for an invalid structure means granted, a
    // 400 for a bad argument means unexpected. The endpoint case drops the last three characters,
    // "/v1", and so reaches no known route.
    struct Case {
        const char* label;
        std::function<void(WatchConfig&)> change;
        std::optional<Fault> fault;
        WriteAccess access;
        long status;
        std::string type;
    } cases[] = {
        {"key may write", [](WatchConfig&) {}, std::nullopt, WriteAccess::granted, 400,
         noun() + "_invalid_structure"},
        {"wrong key", [](WatchConfig& c) { c.appwrite_api_key = "wrong"; }, std::nullopt,
         WriteAccess::key_refused, 401, "user_unauthorized"},
        {"wrong project", [](WatchConfig& c) { c.appwrite_project = "other"; }, std::nullopt,
         WriteAccess::not_found, 404, "project_not_found"},
        {"wrong database", [](WatchConfig& c) { c.db_id = "other"; }, std::nullopt,
         WriteAccess::not_found, 404, "database_not_found"},
        {"wrong collection", [](WatchConfig& c) { c.collection_id = "laps"; }, std::nullopt,
         WriteAccess::not_found, 404, tables() ? "table_not_found" : "collection_not_found"},
        {"endpoint without /v1",
         [](WatchConfig& c) { c.appwrite_endpoint.resize(c.appwrite_endpoint.size() - 3); },
         std::nullopt, WriteAccess::not_found, 404, "general_route_not_found"},
        {"another 400 is no proof", [](WatchConfig&) {},
         Fault::reply(
             400,
             R"({"message":"Param \"data\" is not optional.","code":400,"type":"general_argument_invalid"})"),
         WriteAccess::unexpected, 400, "general_argument_invalid"},
        {"a server that stores anything", [](WatchConfig&) {},
         Fault::reply(201, R"({"$id":"abc"})"), WriteAccess::created, 201, ""},
        {"not JSON", [](WatchConfig&) {}, Fault::reply(502, "<html>bad gateway</html>"),
         WriteAccess::unexpected, 502, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_fault(c.fault);
        WatchConfig changed = cfg;
        c.change(changed);
        const auto probe = probe_race_collection(changed);
        EXPECT_EQ(probe.access, c.access);
        EXPECT_EQ(probe.error.status, c.status);
        EXPECT_EQ(probe.error.type, c.type);
        // Each outcome leaves something to show: an error text, or the id of what was created.
        EXPECT_FALSE(probe.error.text.empty() && probe.created_id.empty());
        EXPECT_THAT(probe.error.text, Not(HasSubstr("test-key")));
    }
    // The case that reports a creation got its 201 from a canned reply, so the store stays empty
    // there too.
    EXPECT_TRUE(server.documents().empty());
    // The probe is a creation request like an upload, with the same headers.
    const auto requests = answered();
    ASSERT_FALSE(requests.empty());
    // The first recorded request belongs to the first case, where the settings are unchanged.
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, api_path("races"));
    EXPECT_THAT(asked_headers(requests[0]), ElementsAre(Pair("X-Appwrite-Project", "zorvex-test"),
                                                        Pair("X-Appwrite-Key", "test-key"),
                                                        Pair("Content-Type", "application/json")));
    // The server is asked to choose the id, under the name its API uses, so repeated probes do not
    // collide on one.
    EXPECT_EQ(json::parse(requests[0].body)[id_param()], "unique()");
}

// A database that keeps no schema stores the probe: the key may write, and the probe deletes
// what it stored on the API it used.
TEST_P(BackendTest, AProbeStoredByADatabaseWithoutSchemaIsDeletedAgain) {
    StandinOptions options = generation(GetParam());
    // Nothing checks the document's structure then, so the refusal the probe counts on does not
    // come and the document is stored.
    options.schemaless = true;
    StandinBackend loose{options};
    const auto probe = probe_race_collection(config_for(loose.endpoint()));
    // Set apart from granted because something was written and had to be cleared away.
    EXPECT_EQ(probe.access, WriteAccess::created);
    // The error member holds the reply's status here, although the request succeeded.
    EXPECT_EQ(probe.error.status, 201);
    EXPECT_FALSE(probe.created_id.empty());
    // deleted and delete_error are separate, so a clean-up that failed could be told from one that
    // worked. The server's own store below confirms the result.
    EXPECT_TRUE(probe.deleted);
    EXPECT_FALSE(probe.delete_error);
    EXPECT_TRUE(loose.documents().empty());
    const auto requests = loose.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "DELETE");
    // The path ends in the id from the creation reply. Deleting is the last request, and it goes
    // to the API that took the document.
    EXPECT_EQ(requests.back().path, api_path("races") + "/" + probe.created_id);
}

// Without a connection neither the probe nor the lookup has a status to go by, so both pass on the
// client's own text.
TEST(BackendProbe, UnreachableServerIsNoAnswerWithTheTransportText) {
    const int port = closed_port();
    const auto probe = probe_race_collection(
        config_for("http://127.0.0.1:" + std::to_string(port) + "/v1"), quick);
    EXPECT_EQ(probe.access, WriteAccess::unreachable);
    EXPECT_THAT(probe.error.text, StartsWith(transport_texts::connect_refused(port)));
    const auto season = look_up_active_season(
        config_for("http://127.0.0.1:" + std::to_string(port) + "/v1"), quick);
    // answered is false because no list was obtained, which sets this apart from a backend that
    // replied and had no active season.
    EXPECT_FALSE(season.answered);
    EXPECT_FALSE(season.from_backend);
    EXPECT_EQ(season.season, "season-default");
    EXPECT_THAT(season.reason, StartsWith(transport_texts::connect_refused(port)));
}

TEST_P(BackendTest, SeasonLookupForTheCheckTellsFoundFromFallbackAndLogsNothing) {
    // The expected values stand in the order season, from_backend, answered, reason. A 401 or 404
    // counts as not answered, even though the server replied: answered is about the season list.
    // With a season found the reason is empty.
    struct Case {
        const char* label;
        json seasons;
        std::function<void(WatchConfig&)> change;
        SeasonLookup expected;
    } cases[] = {
        {"active season",
         json::array({{{"status", "active"}, {"seasonId", "s1"}}}),
         [](WatchConfig&) {},
         {"s1", true, true, ""}},
        {"none active",
         json::array({{{"status", "archived"}, {"seasonId", "s0"}}}),
         [](WatchConfig&) {},
         {"season-default", false, true, "no active season"}},
        {"wrong key",
         json::array(),
         [](WatchConfig& c) { c.appwrite_api_key = "wrong"; },
         {"season-default", false, false, "HTTP 401 Unauthorized"}},
        {"wrong database",
         json::array(),
         [](WatchConfig& c) { c.db_id = "other"; },
         {"season-default", false, false, "HTTP 404 Not Found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server.set_seasons(c.seasons);
        WatchConfig changed = cfg;
        c.change(changed);
        // The watcher's line is made from the result by its caller, so the lookup itself must
        // write nothing. The capture has to end before fetch_logged below opens another.
        testing::internal::CaptureStderr();
        const auto lookup = look_up_active_season(changed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(lookup.season, c.expected.season);
        EXPECT_EQ(lookup.from_backend, c.expected.from_backend);
        EXPECT_EQ(lookup.answered, c.expected.answered);
        EXPECT_EQ(lookup.reason, c.expected.reason);
        // Whatever it says, it agrees with the watcher's own lookup.
        EXPECT_EQ(fetch_logged(changed).season, lookup.season);
    }
}

}  // namespace
}  // namespace zorvex::backend
