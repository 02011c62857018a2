/*
 * Turns options, faults and recorded requests into JSON and back, with a writer and a reader for
 * each that must agree on every member name. The readers fetch required members with at(), which
 * throws when one is missing, and give the others a default, so a sender that omits those is still
 * understood. Text that may hold arbitrary bytes passes through to_hex on one side and from_hex on
 * the other. Nothing here keeps state, and the control server answers 400 with the text of
 * whatever the readers throw.
 */
#pragma once
// The stand-in's remote control, shared by both ends: the control server (a Linux program that
// runs stand-in backends on 127.0.0.1) and the StandinBackend that Windows test programs use to
// drive it. Every value goes as JSON; bytes that need not be UTF-8 go as hex.

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "standin.hpp"

namespace zorvex::tools::remote {

// Each byte becomes two lowercase digits, the high half first: 0xE9 gives "e9". The loop variable
// must be unsigned, because a negative char would index before the table.
inline std::string to_hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Accepts just what to_hex writes: an odd length or an uppercase digit throws. For "e9" the sum is
// 14 * 16 + 9 = 233, and empty text gives empty bytes.
inline std::string from_hex(const std::string& hex) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::runtime_error("bad hex digit");
    };
    if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1])));
    }
    return out;
}

// The on_request callback is left out, since a function cannot travel as JSON. The generation and
// the scopes go as plain strings and so must be UTF-8.
inline nlohmann::json options_to_json(const StandinOptions& o) {
    return {{"project", to_hex(o.project)},
            {"api_key", to_hex(o.api_key)},
            {"database", to_hex(o.database)},
            {"collection", to_hex(o.collection)},
            {"seasons", o.seasons},
            {"unique_race_key", o.unique_race_key},
            {"generation", o.generation},
            {"scopes", o.scopes},
            {"schema", o.schema},
            {"schemaless", o.schemaless},
            {"documentsdb", o.documentsdb},
            {"expired_key", to_hex(o.expired_key)},
            {"no_status_column", o.no_status_column}};
}

inline StandinOptions options_from_json(const nlohmann::json& j) {
    StandinOptions o;
    o.project = from_hex(j.at("project"));
    o.api_key = from_hex(j.at("api_key"));
    o.database = from_hex(j.at("database"));
    o.collection = from_hex(j.at("collection"));
    o.seasons = j.at("seasons");
    o.unique_race_key = j.at("unique_race_key");
    // Passing the member itself as the fallback keeps the default that StandinOptions gives it.
    o.generation = j.value("generation", o.generation);
    if (j.contains("scopes")) o.scopes = j.at("scopes").get<std::vector<std::string>>();
    if (j.contains("schema")) o.schema = j.at("schema");
    o.schemaless = j.value("schemaless", false);
    o.documentsdb = j.value("documentsdb", false);
    if (j.contains("expired_key")) o.expired_key = from_hex(j.at("expired_key"));
    o.no_status_column = j.value("no_status_column", false);
    return o;
}

// No fault is written as null, which the control server reads back as "clear the fault".
inline nlohmann::json fault_to_json(const std::optional<Fault>& fault) {
    if (!fault) return nullptr;
    const Fault& f = *fault;
    nlohmann::json j = {{"status", f.status},
                        {"body", to_hex(f.body)},
                        {"delay_ms", f.delay.count()},
                        {"body_delay_ms", f.body_delay.count()},
                        {"never_reply", f.never_reply},
                        {"drop_connection", f.drop_connection},
                        {"truncate_body", f.truncate_body},
                        {"method", f.method},
                        {"body_contains", to_hex(f.body_contains)},
                        {"times", f.times},
                        {"after_handling", f.after_handling},
                        {"retry_after", f.retry_after},
                        {"path_contains", to_hex(f.path_contains)},
                        {"location", to_hex(f.location)},
                        {"content_type", to_hex(f.content_type)},
                        {"stream", nullptr}};
    // The member stays null without a streamed body but is present either way, because the reader
    // fetches it with at().
    if (f.stream) {
        const StreamedBody& s = *f.stream;
        j["stream"] = {{"head", to_hex(s.head)}, {"filler", to_hex(s.filler)},
                       {"repeats", s.repeats},   {"tail", to_hex(s.tail)},
                       {"chunked", s.chunked},   {"endless", s.endless}};
    }
    return j;
}

// The inverse of fault_to_json. The result is empty for null alone; an object lacking a required
// member throws instead of giving a half-filled fault.
inline std::optional<Fault> fault_from_json(const nlohmann::json& j) {
    if (j.is_null()) return std::nullopt;
    Fault f;
    f.status = j.at("status");
    f.body = from_hex(j.at("body"));
    f.delay = std::chrono::milliseconds(j.at("delay_ms").get<long long>());
    f.body_delay = std::chrono::milliseconds(j.at("body_delay_ms").get<long long>());
    f.never_reply = j.at("never_reply");
    f.drop_connection = j.at("drop_connection");
    f.truncate_body = j.at("truncate_body");
    f.method = j.value("method", std::string());
    f.body_contains = from_hex(j.value("body_contains", std::string()));
    // 0 means no limit: handle() counts down only from values above 0.
    f.times = j.value("times", 0);
    f.after_handling = j.value("after_handling", false);
    f.retry_after = j.value("retry_after", std::string());
    if (j.contains("path_contains")) f.path_contains = from_hex(j.at("path_contains"));
    if (j.contains("location")) f.location = from_hex(j.at("location"));
    if (j.contains("content_type")) f.content_type = from_hex(j.at("content_type"));
    if (const auto& s = j.at("stream"); !s.is_null()) {
        StreamedBody body;
        body.head = from_hex(s.at("head"));
        body.filler = from_hex(s.at("filler"));
        body.repeats = s.at("repeats");
        body.tail = from_hex(s.at("tail"));
        body.chunked = s.at("chunked");
        body.endless = s.at("endless");
        f.stream = std::move(body);
    }
    return f;
}

// Headers go as an array of [name, value] pairs, not as an object, so that their order and
// repeated names survive.
inline nlohmann::json request_to_json(const RecordedRequest& r) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : r.headers) headers.push_back({to_hex(name), to_hex(value)});
    return {{"method", to_hex(r.method)},
            {"path", to_hex(r.path)},
            {"headers", headers},
            {"body", to_hex(r.body)}};
}

// The inverse of request_to_json; a header entry with fewer than two elements makes at() throw.
inline RecordedRequest request_from_json(const nlohmann::json& j) {
    RecordedRequest r;
    r.method = from_hex(j.at("method"));
    r.path = from_hex(j.at("path"));
    for (const auto& h : j.at("headers"))
        r.headers.emplace_back(from_hex(h.at(0)), from_hex(h.at(1)));
    r.body = from_hex(j.at("body"));
    return r;
}

}  // namespace zorvex::tools::remote
