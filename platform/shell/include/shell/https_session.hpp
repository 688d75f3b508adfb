#pragma once
// The process's one HTTPS session, shared by every facility that talks to the network.
// TLS trusts the system's roots plus the CA certificates of the extra CA file (a deployment setting);
// cookies persist in the application data directory; redirects are libsoup's default. A request fails
// once the server has been silent for `network_timeout_seconds()` (connecting, the TLS handshake, the
// response's head or any part of its body), with the error G_IO_ERROR_TIMED_OUT.
//
// Main thread only: create messages and send them with libsoup's asynchronous calls from the main loop
// (a worker thread hands its work over with Runtime::post).
#include <filesystem>
#include <string>

#include "shell/paths.hpp"
#include "base/result.hpp"

typedef struct _SoupSession SoupSession;

namespace shell {

struct HttpsSessionOptions {
  std::filesystem::path cookie_file;  // SQLite cookie store; empty: cookies live for the run only
  std::string extra_ca_file;          // PEM file of CA certificates trusted besides the system roots; may be empty
};

// 30 seconds; test builds take another value from OMR_TEST_NETWORK_TIMEOUT_S.
unsigned network_timeout_seconds();

// What the user is told when a request timed out.
std::string timed_out_text();

// A new session. A missing or unreadable extra CA file fails.
base::Result<SoupSession*> make_https_session(const HttpsSessionOptions& options);

// The shared session, made on first use with the cookie store under the application data directory and
// the configured extra CA file. Later calls answer the same session (or the same failure).
base::Result<SoupSession*> https_session(const PathService& paths);

}  // namespace shell
