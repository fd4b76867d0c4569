// The credential store on the Secret Service (gnome-keyring and others), through libsecret.
// Nothing here ever unlocks or prompts: a locked item or collection is reported as an error.
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "wallet/credential_store.hpp"

namespace corvl {

namespace {

// Both the search and the create use this one schema, so what set writes is what get looks for.
// The static keeps the returned pointer valid for the whole process.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.corvelline.app.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// Copies the text, so the result outlives the GError. A null error or one without text gives the
// fallback.
std::string message(GError* e, std::string_view fallback) {
  return e && e->message ? std::string(e->message) : std::string(fallback);
}

// The caller owns the table and must release it with g_hash_table_unref, which also frees the
// copied keys and values. g_strndup is used because a string_view need not end in a zero byte.
GHashTable* attributes(std::string_view entry) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(a, g_strdup("service"), g_strndup(kCredentialService.data(), kCredentialService.size()));
  g_hash_table_insert(a, g_strdup("entry"), g_strndup(entry.data(), entry.size()));
  return a;
}

// Each get and set holds mu_ from the service lookup to the end, so two calls on one store never
// overlap and neither drops the shared proxy while the other is using it.
class SecretServiceStore : public CredentialStore {
 public:
  // An empty optional means the store answered and has no such entry; everything else that goes
  // wrong is an error. wallet_key depends on the difference, since it makes a new key on the empty
  // answer.
  Result<std::optional<std::string>> get(std::string_view entry) override {
    std::lock_guard l(mu_);
    auto service = lookup_service();
    if (!service) return service.error();
    GError* raw = nullptr;
    GHashTable* attrs = attributes(entry);
    // No unlock or load flag is passed, so the search brings back locked items as they are and the
    // secret is fetched separately below.
    GList* items = secret_service_search_sync(service->get(), schema(), attrs, SECRET_SEARCH_ALL, nullptr, &raw);
    g_hash_table_unref(attrs);
    if (raw) return bus_call_failed(raw, "search failed");
    // GLib's empty list is a null pointer, so null without an error is "not found", not a failure.
    if (!items) return std::optional<std::string>{};
    Result<std::optional<std::string>> out = err("the keyring holding the entry is locked");
    for (GList* it = items; it; it = it->next) {
      auto* item = SECRET_ITEM(it->data);
      if (secret_item_get_locked(item)) {
        out = err("the keyring holding the entry is locked");
        break;
      }
      GError* lraw = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &lraw)) {
        ErrorPtr le(lraw);
        out = err(message(le.get(), "could not read the entry"));
        break;
      }
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        out = err("could not read the entry");
        break;
      }
      gsize len = 0;
      // The length is taken along, so a secret with zero bytes in it is copied whole. The copy
      // must come before the unref, which may free the buffer.
      const gchar* data = secret_value_get(value, &len);
      out = std::optional<std::string>(std::string(data, len));
      secret_value_unref(value);
      break;
    }
    // Frees the list and the reference to each item; the loop leaves by break rather than return
    // so that this runs on failures too.
    g_list_free_full(items, g_object_unref);
    return out;
  }

  Result<void> set(std::string_view entry, std::string_view label, std::string_view secret) override {
    std::lock_guard l(mu_);
    auto service = lookup_service();
    if (!service) return service.error();
    GError* raw = nullptr;
    // A missing default alias comes back as null without an error, which is why both raw and the
    // pointer are tested.
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw) return bus_call_failed(raw, "no default keyring");
    if (!collection) return err("there is no default keyring");
    if (secret_collection_get_locked(collection.get())) return err("the default keyring is locked");
    std::string item_label = "Corvelline " + std::string(label) + " key";
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GHashTable* attrs = attributes(entry);
    // With REPLACE an item that has the same attributes is overwritten, so storing an entry twice
    // does not leave two. raw is still null here, as GLib requires, because an earlier error has
    // already returned.
    Ref<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attrs, item_label.c_str(), value,
                                                 SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    ErrorPtr error(raw);
    if (error) return err(message(error.get(), "could not store the entry"));
    if (!item) return err("could not store the entry");
    return ok();
  }

 private:
  // The shared service proxy, or why there is none.
  Result<Ref<SecretService>> lookup_service() {
    GError* raw = nullptr;
    auto service = connect(&raw);
    if (!service) {
      ErrorPtr e(raw);
      return err(message(e.get(), "the Secret Service is not available"));
    }
    return service;
  }
  // A call on the bus that failed: the proxy may be stale, so the next call connects afresh.
  Error bus_call_failed(GError* raw, std::string_view fallback) {
    // Takes ownership of raw; the message is copied into the result before the error is freed.
    ErrorPtr e(raw);
    drop_connection();
    return err(message(e.get(), fallback));
  }
  // The shared service proxy; a lost bus must not end the process.
  Ref<SecretService> connect(GError** error) {
    // libsecret hands out one shared proxy and adds a reference for the caller, so the returned
    // Ref gives back just that reference.
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
    if (!s) {
      drop_connection();
      return nullptr;
    }
    if (GDBusConnection* c = g_dbus_proxy_get_connection(G_DBUS_PROXY(s))) {
      // GIO's shared bus connections end the process by default when the bus goes away.
      g_dbus_connection_set_exit_on_close(c, FALSE);
      if (g_dbus_connection_is_closed(c)) {
        // The own reference and then the library's are given up, so the next get cannot return the
        // same dead proxy.
        g_object_unref(s);
        secret_service_disconnect();
        s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
        if (!s) return nullptr;
      }
    }
    return Ref<SecretService>(s);
  }
  // Acts on libsecret's process-wide proxy, not on a member; a Ref still held keeps its object
  // alive.
  void drop_connection() { secret_service_disconnect(); }

  std::mutex mu_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace corvl
