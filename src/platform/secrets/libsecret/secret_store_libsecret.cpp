#include "platform/secrets/libsecret/secret_store_libsecret.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace zilt::secret_service {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.vudiririzere.desktop.Entry",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// No session bus, no Secret Service, a locked collection: the store cannot be reached.
bool is_access_error(const GError* e) {
    return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
           g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
           g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
           g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) || e->domain == G_IO_ERROR;
}

std::string describe(GError* e) {
    std::string text = is_access_error(e) ? "Couldn't access platform secure storage: "
                                          : "Platform secure storage failure: ";
    text += g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)
                ? "the Secret Service did not answer in time"
                : e->message;
    g_error_free(e);
    return text;
}

// Cancels a blocking libsecret call that outlives its time limit.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* get() const { return cancellable_; }

  private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds call_limit)
    : service_(std::move(service)), limit_(call_limit) {}

TextResult<std::optional<std::string>> LibsecretStore::get(const std::string& account) {
    using R = TextResult<std::optional<std::string>>;
    Deadline deadline(limit_);
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(schema(), deadline.get(), &error, "service",
                                           service_.c_str(), "account", account.c_str(), nullptr);
    if (error) return R::failure(describe(error));
    if (!value) return std::optional<std::string>{};
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    std::string text(bytes, len);
    secret_value_unref(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return R::failure("Data is not UTF-8 encoded");
    return std::optional<std::string>{std::move(text)};
}

TextStatus LibsecretStore::set(const std::string& account, const std::string& text) {
    Deadline deadline(limit_);
    GError* error = nullptr;
    SecretValue* value =
        secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    const std::string label = service_ + " " + account;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                      deadline.get(), &error, "service", service_.c_str(),
                                      "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) return TextStatus::failure(describe(error));
    return {};
}

TextStatus LibsecretStore::remove(const std::string& account) {
    Deadline deadline(limit_);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), deadline.get(), &error, "service", service_.c_str(),
                               "account", account.c_str(), nullptr);
    if (error) return TextStatus::failure(describe(error));
    return {};
}

}  // namespace zilt::secret_service
