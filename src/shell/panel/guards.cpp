// The guards every request passes (Host, Origin, the site it comes from, the secret), the headers
// every answer carries, and the one-time tokens that the page trades for the secret.

#include <array>
#include <boost/beast/http.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "panel_server_impl.hpp"
#include "zorvex/platform/system.hpp"

namespace zorvex::shell {

namespace {

constexpr std::size_t kMaxTokens = 16;

std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

}  // namespace

bool same_secret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return diff == 0;
}

std::optional<std::string> fresh_hex(std::size_t bytes) {
    std::array<unsigned char, kPanelSecretBytes> random{};
    if (bytes > random.size() || !platform::random_bytes(std::span(random.data(), bytes))) {
        return std::nullopt;
    }
    return hex(std::span(random.data(), bytes));
}

std::string PanelServer::Impl::refusal(const Request& request) const {
    // A header given twice could be read one way here and another way elsewhere.
    for (const std::string_view name :
         {std::string_view("Host"), std::string_view("Origin"), std::string_view("Referer"),
          std::string_view("Sec-Fetch-Site"), kPanelSecretHeader, kPanelTokenHeader,
          kPanelStreamHeader}) {
        if (request.count(name) > 1) return "repeated header";
    }
    // A name other than the loopback address and port is a page of some other site that got its
    // host name resolved to 127.0.0.1.
    if (request[http::field::host] != host_) return "wrong Host";
    // Browsers send Origin on every cross-origin request and on same-origin POSTs; what differs
    // from the panel's own origin comes from another site.
    if (const auto origin = request.find(http::field::origin);
        origin != request.end() && origin->value() != origin_) {
        return "foreign Origin";
    }
    // Browsers say where a request comes from: the panel itself, or the user (the address from
    // the command line, a reload, a bookmark). A page of another site, even one on this
    // computer, gets nothing, not even a sign that something answers on this port. The bridge
    // script is only ever loaded by the panel's own page.
    const std::string_view target = request.target();
    if (const auto site = request.find("Sec-Fetch-Site"); site != request.end()) {
        const std::string_view from = site->value();
        if (from != "same-origin" && (from != "none" || target == kBridgePath)) {
            return "request of another site";
        }
    }
    if (const auto referer = request.find(http::field::referer); referer != request.end()) {
        const std::string_view from = referer->value();
        if (!from.starts_with(origin_) ||
            (from.size() > origin_.size() && from[origin_.size()] != '/')) {
            return "request of another site";
        }
    }
    if ((target == kCallPath || target == kEventsPath) && !holds_secret(request)) {
        return "missing or wrong secret";
    }
    return {};
}

bool PanelServer::Impl::holds_secret(const Request& request) const {
    const auto field = request.find(kPanelSecretHeader);
    return field != request.end() && same_secret(field->value(), secret_);
}

PanelServer::Impl::Response PanelServer::Impl::reply(const Request& request, http::status status,
                                                     std::string body,
                                                     std::string_view content_type) const {
    Response res{status, request.version()};
    res.set(http::field::content_type, content_type);
    guard(res);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

PanelServer::Impl::Response PanelServer::Impl::trade_token(const Request& request,
                                                           Connection& connection) {
    const auto token = request.find(kPanelTokenHeader);
    if (token == request.end() || !redeem(token->value())) {
        return reply(request, http::status::forbidden,
                     refusal_envelope("this address of the panel was used already or has expired"),
                     "application/json");
    }
    connection.proven = true;
    return reply(request, http::status::ok, nlohmann::json{{"secret", secret_}}.dump(),
                 "application/json");
}

std::string PanelServer::Impl::url() {
    const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
    auto token = fresh_hex(kPanelSecretBytes);
    if (!token) return base;  // the page then says that its address has expired
    std::lock_guard lock(tokens_mutex_);
    const auto now = Clock::now();
    std::erase_if(tokens_, [now](const Token& t) { return t.expires <= now; });
    if (tokens_.size() >= kMaxTokens) tokens_.pop_front();
    tokens_.push_back({*token, now + token_life_});
    return base + "#" + *token;
}

bool PanelServer::Impl::redeem(std::string_view token) {
    std::lock_guard lock(tokens_mutex_);
    const auto now = Clock::now();
    std::erase_if(tokens_, [now](const Token& t) { return t.expires <= now; });
    bool found = false;
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
        if (same_secret(token, it->value)) {
            tokens_.erase(it);
            found = true;
            break;
        }
    }
    return found;
}

}  // namespace zorvex::shell
