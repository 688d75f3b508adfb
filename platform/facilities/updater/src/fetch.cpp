#include "fetch.hpp"

#include <libsoup/soup.h>

#include "context/settings.hpp"

namespace facilities::updater {
namespace {

constexpr unsigned io_timeout_seconds = 30;

struct ExtraTrust {
  GTlsDatabase* database = nullptr;
  GSocketConnectable* identity = nullptr;
};

// Certificates the system roots refuse are accepted when they chain to the configured extra CA.
gboolean accept_with_extra_ca(SoupMessage*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
  auto* trust = static_cast<ExtraTrust*>(data);
  if (!trust->database) return FALSE;
  GTlsCertificateFlags flags = g_tls_database_verify_chain(trust->database, certificate,
                                                           G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, trust->identity,
                                                           nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  return flags == 0;
}

std::string take_error(GError* error) {
  std::string text = error ? error->message : "未知错误";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

shell::Result<Response> https_get(const std::string& url, std::uint64_t max_bytes, const Progress& progress) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || g_strcmp0(g_uri_get_scheme(uri), "https") != 0 || !g_uri_get_host(uri)) {
    if (uri) g_uri_unref(uri);
    return shell::fail("不是 HTTPS 地址: " + url);
  }
  int port = g_uri_get_port(uri);
  ExtraTrust trust;
  trust.identity = g_network_address_new(g_uri_get_host(uri), port > 0 ? port : 443);
  g_uri_unref(uri);
  if (*context::settings::extra_ca_file)
    trust.database = g_tls_file_database_new(context::settings::extra_ca_file, nullptr);

  SoupSession* session = soup_session_new_with_options("timeout", io_timeout_seconds, nullptr);
  SoupMessage* message = soup_message_new("GET", url.c_str());
  shell::Result<Response> result = shell::fail("无法连接更新服务器");
  if (!message) {
    result = shell::fail("更新地址无效: " + url);
  } else {
    g_signal_connect(message, "accept-certificate", G_CALLBACK(accept_with_extra_ca), &trust);
    GError* error = nullptr;
    GInputStream* stream = soup_session_send(session, message, nullptr, &error);
    if (!stream) {
      result = shell::fail("无法连接更新服务器: " + take_error(error));
    } else {
      Response response{soup_message_get_status(message), {}};
      goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(message));
      std::optional<std::uint64_t> total;
      if (length > 0) total = static_cast<std::uint64_t>(length);
      bool ok = true;
      if (total && *total > max_bytes) {
        result = shell::fail("下载内容过大");
        ok = false;
      }
      char buffer[64 * 1024];
      while (ok) {
        gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
        if (got < 0) {
          result = shell::fail("下载中断: " + take_error(error));
          ok = false;
        } else if (got == 0) {
          break;
        } else if (response.body.size() + static_cast<size_t>(got) > max_bytes) {
          result = shell::fail("下载内容过大");
          ok = false;
        } else {
          response.body.append(buffer, static_cast<size_t>(got));
          if (progress) progress(static_cast<std::uint64_t>(got), total);
        }
      }
      if (ok) result = std::move(response);
      g_input_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    g_object_unref(message);
  }
  g_object_unref(session);
  g_object_unref(trust.identity);
  if (trust.database) g_object_unref(trust.database);
  return result;
}

}  // namespace facilities::updater
