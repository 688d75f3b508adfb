#include "navigation_policy.hpp"

#include <cstdio>
#include <string>

#include "page_server.hpp"

namespace shell {
namespace {

constexpr std::size_t max_logged = 300;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) return FALSE;
  // A long address (a data: page) is cut: the line says what was refused, not all of it.
  std::string shown = uri ? uri : "";
  if (shown.size() > max_logged) shown = shown.substr(0, max_logged) + "…";
  std::fprintf(stderr, "[window] refused %s to %s\n",
               type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "navigation", shown.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool is_own_page(const char* uri) {
  if (!uri) return false;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  return g_strcmp0(g_uri_get_scheme(parsed), page_scheme) == 0 && g_strcmp0(g_uri_get_host(parsed), page_host) == 0 &&
         g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
}

void keep_on_own_pages(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Nothing from outside the window lands on the view: no drop target at all.
  gtk_drag_dest_unset(GTK_WIDGET(view));
}

}  // namespace shell
