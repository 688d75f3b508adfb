/*
 * Builds libsoup sessions with the system's trusted roots, optionally widened by one extra CA
 * file, and keeps one such session for the whole process. With an extra file, a small GObject
 * subclass of GTlsDatabase wraps the system database and the file's database; GLib reaches it
 * through the class's function pointers during TLS handshakes. The wrapper must have both
 * databases filled in before a session uses it, since its methods pass them on unchecked. The
 * timeout given to the session is also the one quoted in the user's message.
 */
#include "shell/https_session.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "context/settings.hpp"

// A TLS database that trusts what the system trusts and, besides, the certificates of one extra CA file.
// Everything but chain verification and issuer lookup is the system database's.
struct _OmrTrustDatabase {
  // GObject casts between the wrapper and its parent by address, so the parent instance has to
  // stay the first field.
  GTlsDatabase parent;
  // Both are owned references, null after g_object_new until make_https_session moves them in.
  GTlsDatabase* system;
  GTlsDatabase* extra;
};
G_DECLARE_FINAL_TYPE(OmrTrustDatabase, omr_trust_database, OMR, TRUST_DATABASE, GTlsDatabase)
G_DEFINE_TYPE(OmrTrustDatabase, omr_trust_database, G_TYPE_TLS_DATABASE)

namespace {

GTlsCertificateFlags trust_verify_chain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                        GSocketConnectable* identity, GTlsInteraction* interaction,
                                        GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
  auto* self = OMR_TRUST_DATABASE(database);
  GTlsCertificateFlags result = g_tls_database_verify_chain(self->system, chain, purpose, identity, interaction,
                                                            flags, cancellable, error);
  // Returns early when the system accepts the chain, when verification itself failed with an
  // error, or when the fault is something other than an unknown CA, such as expiry alone.
  if (result == 0 || (error && *error) || !(result & G_TLS_CERTIFICATE_UNKNOWN_CA)) return result;
  // Only a chain the system does not know may still end at the extra CA; every other check stays.
  g_autoptr(GError) extra_error = nullptr;
  // The second verdict replaces the first entirely. A chain flagged as unknown CA and expired
  // comes back as just expired if the extra file holds its CA, and is still rejected.
  GTlsCertificateFlags extra = g_tls_database_verify_chain(self->extra, chain, purpose, identity, interaction,
                                                           flags, cancellable, &extra_error);
  // If the second check could not run, the system's rejection stands and its error is dropped, so
  // the caller sees an ordinary untrusted chain.
  return extra_error ? result : extra;
}

GTlsCertificate* trust_lookup_issuer(GTlsDatabase* database, GTlsCertificate* certificate,
                                     GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                     GCancellable* cancellable, GError** error) {
  auto* self = OMR_TRUST_DATABASE(database);
  GTlsCertificate* issuer =
      g_tls_database_lookup_certificate_issuer(self->system, certificate, interaction, flags, cancellable, error);
  // Null without an error means only that the system has no such issuer; the extra file is asked
  // then, and a real error ends the search.
  if (issuer || (error && *error)) return issuer;
  return g_tls_database_lookup_certificate_issuer(self->extra, certificate, interaction, flags, cancellable, error);
}

// Handles come from the system database alone, so trust_lookup_for_handle has to resolve them
// there too.
gchar* trust_create_handle(GTlsDatabase* database, GTlsCertificate* certificate) {
  return g_tls_database_create_certificate_handle(OMR_TRUST_DATABASE(database)->system, certificate);
}

GTlsCertificate* trust_lookup_for_handle(GTlsDatabase* database, const gchar* handle, GTlsInteraction* interaction,
                                         GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return g_tls_database_lookup_certificate_for_handle(OMR_TRUST_DATABASE(database)->system, handle, interaction,
                                                      flags, cancellable, error);
}

GList* trust_issued_by(GTlsDatabase* database, GByteArray* issuer, GTlsInteraction* interaction,
                       GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return g_tls_database_lookup_certificates_issued_by(OMR_TRUST_DATABASE(database)->system, issuer, interaction,
                                                      flags, cancellable, error);
}

// g_clear_object accepts null, so a wrapper that was never filled in can also be finalized. The
// parent's finalize comes last because it ends the instance.
void trust_finalize(GObject* object) {
  auto* self = OMR_TRUST_DATABASE(object);
  g_clear_object(&self->system);
  g_clear_object(&self->extra);
  G_OBJECT_CLASS(omr_trust_database_parent_class)->finalize(object);
}

}  // namespace

static void omr_trust_database_class_init(OmrTrustDatabaseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = trust_finalize;
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = trust_verify_chain;
  database->lookup_certificate_issuer = trust_lookup_issuer;
  database->create_certificate_handle = trust_create_handle;
  database->lookup_certificate_for_handle = trust_lookup_for_handle;
  database->lookup_certificates_issued_by = trust_issued_by;
}

static void omr_trust_database_init(OmrTrustDatabase*) {}

namespace shell {

unsigned network_timeout_seconds() {
#ifdef OMR_TEST_HOOKS
  // Text that atoi reads as zero or less, such as "abc" or "0", leaves the default in force; "5"
  // gives 5.
  if (const char* seconds = std::getenv("OMR_TEST_NETWORK_TIMEOUT_S"); seconds && std::atoi(seconds) > 0)
    return static_cast<unsigned>(std::atoi(seconds));
#endif
  return 30;
}

std::string timed_out_text() {
  return "服务器在 " + std::to_string(network_timeout_seconds()) + " 秒内没有响应";
}

// On success the caller owns the new session's reference. On failure no session has been created,
// and the automatic pointers release whatever was obtained.
base::Result<SoupSession*> make_https_session(const HttpsSessionOptions& options) {
  g_autoptr(GTlsDatabase) system = g_tls_backend_get_default_database(g_tls_backend_get_default());
  if (!system) return base::fail("no TLS support: the system's trusted roots are unavailable");

  g_autoptr(GTlsDatabase) database = nullptr;
  if (!options.extra_ca_file.empty()) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsDatabase) extra = g_tls_file_database_new(options.extra_ca_file.c_str(), &error);
    if (!extra) return base::fail("cannot load the extra CA file " + options.extra_ca_file + ": " + error->message);
    auto* trust = OMR_TRUST_DATABASE(g_object_new(omr_trust_database_get_type(), nullptr));
    // Stealing moves the references into the wrapper, so the automatic pointers do not release
    // them a second time at scope exit.
    trust->system = g_steal_pointer(&system);
    trust->extra = g_steal_pointer(&extra);
    database = G_TLS_DATABASE(trust);
  } else {
    database = g_steal_pointer(&system);
  }

  // The session takes its own reference to the database; the local one is released on return.
  SoupSession* session =
      soup_session_new_with_options("tls-database", database, "timeout", network_timeout_seconds(), nullptr);

  if (!options.cookie_file.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.cookie_file.parent_path(), ec);
    // FALSE opens the jar for writing as well as reading, so persistent cookies outlast the
    // process.
    g_autoptr(SoupCookieJar) jar = soup_cookie_jar_db_new(options.cookie_file.c_str(), FALSE);
    soup_session_add_feature(session, SOUP_SESSION_FEATURE(jar));
  } else {
    g_autoptr(SoupCookieJar) jar = soup_cookie_jar_new();
    soup_session_add_feature(session, SOUP_SESSION_FEATURE(jar));
  }
  return session;
}

base::Result<SoupSession*> https_session(const PathService& paths) {
  static std::once_flag once;
  static std::optional<base::Result<SoupSession*>> shared;
  // Whatever the first call produces is kept, a failure included: later calls neither retry nor
  // look at their paths argument. Concurrent first callers wait here until the result is stored.
  std::call_once(once, [&] {
    HttpsSessionOptions options;
    if (auto data = paths.app_data_dir()) options.cookie_file = *data / "cookies.sqlite";
    options.extra_ca_file = context::settings::extra_ca_file;
    shared.emplace(make_https_session(options));
  });
  return *shared;
}

}  // namespace shell
