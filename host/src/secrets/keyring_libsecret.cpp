// The credential store on the Secret Service (libsecret over the session bus).
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "secrets/keyring.h"

namespace secrets {
namespace {

// Items are matched by the attributes alone, so entries written by other tools under the
// same service and user are found as well.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v;
    std::memset(&v, 0, sizeof v);
    v.name = "org.freedesktop.Secret.Generic";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Cancels the calls made under it when the time runs out, so a prompt nobody answers or a
// service that never replies becomes an error instead of a hang.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

// Runs `fn` on a thread of its own and waits for it a little longer than `timeout`. A call
// that a cancelled prompt still holds (a service that never completes the dismissal) is left
// behind: the caller gets nothing and goes on.
template <class T, class F>
std::optional<T> run_bounded(std::chrono::milliseconds timeout, F fn) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, fn = std::move(fn)]() mutable {
    T value = fn();
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(value));
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  shared->cv.wait_for(lock, timeout + std::chrono::seconds(5), [&] { return shared->result.has_value(); });
  return std::move(shared->result);
}

// The calls themselves, copied into the thread that makes them (which may outlive the store).
struct Calls {
  std::chrono::milliseconds timeout;

  std::string no_answer() const {
    return "the credential store did not answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
  }

  CredentialRead read_now(const std::string& s, const std::string& u) {
    Deadline deadline(timeout);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
    if (!service) {
      // No session bus, or nothing on it that provides the Secret Service.
      bool absent = !deadline.expired();
      std::string text = describe(error, deadline);
      return absent ? CredentialRead::missing(std::move(text)) : CredentialRead::failed(std::move(text));
    }

    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "username", u.c_str(), nullptr);
    // Locked items included: the simple lookup answers a locked item as if it were missing,
    // which would make the caller replace the key. UNLOCK makes one unlock attempt.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service, schema(), attributes, flags, deadline.get(), &error);
    g_hash_table_unref(attributes);

    CredentialRead result;
    if (error) {
      result = CredentialRead::failed(describe(error, deadline));
    } else if (!items) {
      result = CredentialRead::no_entry();
    } else {
      result = take_secret(items, deadline);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return result;
  }

  sv::Status write_now(const std::string& s, const std::string& u, const SecureString& text) {
    Deadline deadline(timeout);
    std::string label = s + " " + u;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                             deadline.get(), &error, "service", s.c_str(), "username",
                                             u.c_str(), nullptr);
    if (!ok) return sv::err(describe(error, deadline));
    return {};
  }

  // The first unlocked item's secret; an error when every match stayed locked.
  CredentialRead take_secret(GList* items, const Deadline& deadline) {
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, deadline.get(), &error))
          return CredentialRead::failed(describe(error, deadline));
        value = secret_item_get_secret(item);
        if (!value) return CredentialRead::failed("the credential store returned no secret");
      }
      gsize length = 0;
      const gchar* data = secret_value_get(value, &length);
      SecureString secret(data, length);
      // libsecret keeps secret values in its secure memory, which is wiped when freed.
      secret_value_unref(value);
      return CredentialRead::found(std::move(secret));
    }
    return CredentialRead::failed("the credential store is locked");
  }

  std::string describe(GError* error, const Deadline& deadline) {
    std::string text;
    if (deadline.expired()) {
      text = no_answer();
    } else if (error && error->message && *error->message) {
      text = error->message;
    } else {
      text = "unknown credential store error";
    }
    if (error) g_error_free(error);
    return text;
  }

};

class LibsecretStore : public CredentialStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : calls_{timeout} {}

  CredentialRead read(std::string_view service_name, std::string_view user) override {
    auto read = run_bounded<CredentialRead>(calls_.timeout, [calls = calls_, s = std::string(service_name),
                                                             u = std::string(user)]() mutable { return calls.read_now(s, u); });
    return read ? std::move(*read) : CredentialRead::failed(calls_.no_answer());
  }

  sv::Status write(std::string_view service_name, std::string_view user, std::string_view secret) override {
    auto written = run_bounded<sv::Status>(calls_.timeout, [calls = calls_, s = std::string(service_name),
                                                            u = std::string(user), text = SecureString(secret)]() mutable {
      return calls.write_now(s, u, text);
    });
    return written ? std::move(*written) : sv::err(calls_.no_answer());
  }

 private:
  Calls calls_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_libsecret_store(std::chrono::milliseconds timeout) {
  return std::make_shared<LibsecretStore>(timeout);
}

}  // namespace secrets
