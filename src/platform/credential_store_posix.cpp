// The Secret Service (gnome-keyring, KeePassXC, KWallet's bridge) through libsecret, on the
// session bus. Every call runs under a deadline: libsecret's synchronous calls wait on D-Bus,
// and a service that never answers, or an unlock prompt nobody answers, would otherwise hold
// the caller for as long as D-Bus lets it.
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "credential_entry.hpp"
#include "zorvex/platform/credential_store.hpp"

namespace zorvex::platform {
namespace {

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "gg.zorvex.client.ApiKey",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

template <class T, void (*Free)(T*)>
struct GFree {
    void operator()(T* p) const noexcept {
        if (p) Free(p);
    }
};
void unref_service(SecretService* p) {
    g_object_unref(p);
}
void unref_cancellable(GCancellable* p) {
    g_object_unref(p);
}
void unref_value(SecretValue* p) {
    secret_value_unref(p);
}
using ErrorPtr = std::unique_ptr<GError, GFree<GError, g_error_free>>;
using ServicePtr = std::unique_ptr<SecretService, GFree<SecretService, unref_service>>;
using ValuePtr = std::unique_ptr<SecretValue, GFree<SecretValue, unref_value>>;
using TablePtr = std::unique_ptr<GHashTable, GFree<GHashTable, g_hash_table_unref>>;
using CancellablePtr = std::unique_ptr<GCancellable, GFree<GCancellable, unref_cancellable>>;

// A GCancellable that cancels itself when the deadline passes; destroying it ends the watch.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit)
        : limit_(limit), cancellable_(g_cancellable_new()) {
        watch_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_.get());
            }
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watch_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* get() const { return cancellable_.get(); }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }
    std::chrono::milliseconds limit() const { return limit_; }

  private:
    std::chrono::milliseconds limit_;
    CancellablePtr cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watch_;
};

Error describe(const char* doing, const GError* error, const Deadline& deadline) {
    if (deadline.passed()) {
        return Error{std::string("the Secret Service did not answer ") + doing + " within " +
                     std::to_string(deadline.limit().count()) + " ms"};
    }
    return Error{std::string("the Secret Service failed ") + doing + ": " +
                 (error && error->message ? error->message : "no reason given")};
}

TablePtr attributes_for(std::string_view target) {
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("target"),
                        g_strndup(target.data(), static_cast<gsize>(target.size())));
    return table;
}

// A connection to the Secret Service of the session bus, opened for each call: nothing is
// kept between calls, so a store started or stopped meanwhile is seen as it is.
Result<ServicePtr> open_service(const Deadline& deadline) {
    GError* raw = nullptr;
    // The session bus that GLib shares ends the process when the bus goes away; a program
    // that only asked it for a key must outlive it.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &raw)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    } else {
        ErrorPtr error(raw);
        return describe("to be reached", error.get(), deadline);
    }
    ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                SECRET_SERVICE_OPEN_SESSION, deadline.get(), &raw));
    ErrorPtr error(raw);
    if (!service) return describe("to open a session", error.get(), deadline);
    return service;
}

class SecretServiceStore final : public CredentialStore {
  public:
    explicit SecretServiceStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    Result<std::optional<std::string>> read(std::string_view target) override {
        if (auto checked = detail::check_credential_target(target); !checked) {
            return Error{checked.error()};
        }
        const Deadline deadline(deadline_);
        auto service = open_service(deadline);
        if (!service) return Error{service.error()};
        const TablePtr attributes = attributes_for(target);
        GError* raw = nullptr;
        const ValuePtr value(secret_service_lookup_sync(service.value().get(), key_schema(),
                                                        attributes.get(), deadline.get(), &raw));
        const ErrorPtr error(raw);
        if (error) return describe("to look the key up", error.get(), deadline);
        if (!value) return std::optional<std::string>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (length > kMaxSecretBytes) {
            return Error{"the Secret Service's entry is too long (" + std::to_string(length) +
                         " bytes, at most " + std::to_string(kMaxSecretBytes) + ")"};
        }
        return std::optional<std::string>(std::string(bytes, length));
    }

    Status write(std::string_view target, std::string_view label,
                 std::string_view secret) override {
        if (auto checked = detail::check_credential_entry(target, label, secret); !checked) {
            return checked;
        }
        const Deadline deadline(deadline_);
        auto service = open_service(deadline);
        if (!service) return Error{service.error()};
        const TablePtr attributes = attributes_for(target);
        const ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        const std::string label_text(label);
        GError* raw = nullptr;
        const gboolean stored = secret_service_store_sync(
            service.value().get(), key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            label_text.c_str(), value.get(), deadline.get(), &raw);
        const ErrorPtr error(raw);
        if (!stored) return describe("to keep the key", error.get(), deadline);
        return success();
    }

    Status erase(std::string_view target) override {
        if (auto checked = detail::check_credential_target(target); !checked) return checked;
        const Deadline deadline(deadline_);
        auto service = open_service(deadline);
        if (!service) return Error{service.error()};
        const TablePtr attributes = attributes_for(target);
        GError* raw = nullptr;
        // FALSE without an error: there was nothing to remove.
        secret_service_clear_sync(service.value().get(), key_schema(), attributes.get(),
                                  deadline.get(), &raw);
        const ErrorPtr error(raw);
        if (error) return describe("to remove the key", error.get(), deadline);
        return success();
    }

  private:
    std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<CredentialStore> open_credential_store(std::chrono::milliseconds deadline) {
    // A store answers when a session with the Secret Service can be opened; the service is
    // opened again for each call. A live service opens a session at once (started on demand
    // within a second or two) and asks nothing of the user for it, so the probe waits less than
    // a call, which may wait on an unlock prompt.
    const Deadline probe(std::min(deadline, std::chrono::milliseconds(5000)));
    if (!open_service(probe)) return nullptr;
    return std::make_unique<SecretServiceStore>(deadline);
}

}  // namespace zorvex::platform
