/*
 * Answers WebKit's requests for the page's own scheme from assets held in memory.
 * register_page_scheme ties serve to a context with the config as its data; serve then looks up
 * the path and finishes each request with either the asset or a not-found error. Nothing is copied
 * from the config, so it has to stay in place while the context can ask.
 */
#include "page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

namespace zorvex::shell::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    // WebKit does not take the error over, so it is freed here.
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& config = *static_cast<const AppConfig*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const PackagedAsset* asset = nullptr;
    if (uri != nullptr && g_strcmp0(g_uri_get_host(uri), "app") == 0) {
        asset = config.find_asset(g_uri_get_path(uri));
    }
    if (uri != nullptr) g_uri_unref(uri);
    if (asset == nullptr) {
        fail(request, "not part of the packaged page");
        return;
    }

    // The stream reads the asset's bytes where they lie and frees nothing, so the body must not
    // change or go away during a load.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->body.data(), static_cast<gssize>(asset->body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The load needs the bare MIME type set on its own, and the header set replaces it, so the
    // Content-Type header goes in again beside the content policy.
    const std::string mime = asset->content_type.substr(0, asset->content_type.find(';'));
    // "text/html; charset=utf-8" becomes "text/html"; a type without a semicolon stays whole.
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", config.content_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes the headers over, so they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AppConfig& config) {
    // The cast only fits the untyped data pointer; serve reads the config as const.
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve,
                                           const_cast<AppConfig*>(&config), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so the page is a secure context; CORS-enabled, so its ES module may load.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace zorvex::shell::gtk
