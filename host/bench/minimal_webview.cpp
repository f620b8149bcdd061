// The baseline of the bridge benchmark: one WebKitGTK window (680 x 120) showing the same
// fixture page from the same scheme, without any host logic. Prints {"loaded": true} once
// the page has finished loading.
// Its round trips: a reply-capable message handler that reads each message's text and answers
// at once. A line {"round": n, "calls": k} on stdin makes the page await k such calls one after
// the other, each a text as long as the host's bridge sends for get_app_version; the page's own
// time for the whole round comes back as {"round_trip_<n>": ms}.
// Its event bursts: a line {"burst": n, "count": k, "event": name, "payload": object} pushes
// k payloads (each with "seq": 0 … k-1) to the page in one direct function call with all the
// events as one JSON text argument, the fastest push WebKitGTK has; once the page has taken
// all of them it answers {"burst_<n>": k}.
// Its echoes: a line {"echo": n, "calls": k, "payload": object} makes the page send the payload's
// JSON text k times one after the other to a second reply-capable handler, which answers each
// with the value it got; the page's time for the whole round comes back as {"echo_<n>": ms}.
// A line {"script": source} runs the script in the page; what it posts as {times: text} to
// the handler "bench" comes back as that text.
// With the argument "--text" the window shows one line of text instead of the fixture page
// (a page that has contentful paint to time).
// Its web context and view are set up as the application's are (platform/gtk/web_defaults.h).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "assets/assets.h"
#include "platform/gtk/web_defaults.h"

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const assets::Entry* entry = assets::resolve(path && *path ? path : "/");
  auto data = entry ? assets::decompress(*entry) : sv::Result<std::string>(sv::err("not found"));
  if (!data) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, data.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(data->data(), data->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(data->size()));
  std::string mime(entry->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fputs("{\"loaded\": true}\n", stdout);
  std::fflush(stdout);
}

// Answers with the message itself.
gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

// Reads the call's text and answers at once, with a reply of the size the host's own
// get_app_version answer has.
gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  if (jsc_value_is_string(message)) {
    GBytes* text = jsc_value_to_string_as_bytes(message);
    const bool read = text && g_bytes_get_size(text) > 0;
    if (text) g_bytes_unref(text);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), read ? "[1,true,\"1.1.0\"]" : "[]");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
  }
  if (jsc_value_is_object(message)) {
    JSCValue* times = jsc_value_object_get_property(message, "times");
    if (times && jsc_value_is_string(times)) {
      // The end of a round: the page's measurements.
      char* text = jsc_value_to_string(times);
      std::fputs(text, stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      g_free(text);
    }
    if (times) g_object_unref(times);
  }
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "[1,true,\"1.1.0\"]");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void push_burst(WebKitWebView* view, const nlohmann::json& command) {
  const int count = command.value("count", 1);
  // The receiver: counts the round's events and reports once all are in.
  const std::string receiver =
      "window.__burst = window.__burst || ((m) => { const events = JSON.parse(m);"
      " const seen = window.__burstSeen || (window.__burstSeen = {});"
      " for (const e of events) { const r = e.payload.round; seen[r] = (seen[r] || 0) + 1;"
      " if (seen[r] === e.payload.total) window.webkit.messageHandlers.bench.postMessage("
      "{times: JSON.stringify({['burst_' + r]: seen[r]})}); } });";
  webkit_web_view_evaluate_javascript(view, receiver.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  nlohmann::json event{{"event", command.value("event", "bench://burst")},
                       {"payload", command.value("payload", nlohmann::json::object())}};
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    event["payload"]["seq"] = i;
    events.push_back(event);
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(events.dump().c_str()));
  webkit_web_view_call_async_javascript_function(view, "window.__burst(m);", -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(line);
    return G_SOURCE_REMOVE;
  }
  auto command = nlohmann::json::parse(std::string(line, length), nullptr, false);
  g_free(line);
  if (command.is_object() && command.contains("script")) {
    const std::string script = command.value("script", "");
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return G_SOURCE_CONTINUE;
  }
  if (command.is_object() && command.contains("burst")) {
    push_burst(WEBKIT_WEB_VIEW(view), command);
    return G_SOURCE_CONTINUE;
  }
  if (command.is_object() && command.contains("echo")) {
    const std::string round = std::to_string(command["echo"].get<int>());
    const std::string calls = std::to_string(command.value("calls", 100));
    const std::string payload = command.value("payload", nlohmann::json::object()).dump();
    const std::string script =
        "(async () => { const e = window.webkit.messageHandlers.echo; const p = " + payload + ";"
        " const t = performance.now();"
        " for (let i = 0; i < " + calls + "; i++) JSON.parse(await e.postMessage(JSON.stringify({...p, seq: i})));"
        " const ms = performance.now() - t;"
        " window.webkit.messageHandlers.bench.postMessage({times: JSON.stringify({'echo_" + round + "': ms})}); })();";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
  }
  if (!command.is_object() || !command.contains("round")) return G_SOURCE_CONTINUE;
  std::string round = std::to_string(command["round"].get<int>());
  std::string calls = std::to_string(command.value("calls", 100));
  std::string script =
      "(async () => { const h = window.webkit.messageHandlers.bench;"
      " const call = 'k'.repeat(48) + '\\n' + String(Math.random()).slice(2) + String(Date.now()) + '\\nget_app_version\\n';"
      " const t = performance.now();"
      " for (let i = 0; i < " + calls + "; i++) JSON.parse(await h.postMessage(call + JSON.stringify({})));"
      " const ms = performance.now() - t;"
      " h.postMessage({times: JSON.stringify({'round_trip_" + round + "': ms})}); })();";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  platform::gtk::set_paint_defaults();
  platform::gtk::set_script_engine_defaults();
  WebKitWebContext* context = webkit_web_context_new();
  platform::gtk::set_context_defaults(context);
  webkit_web_context_register_uri_scheme(context, "sorvanta", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "sorvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "sorvanta");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 680, 120);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  WebKitSettings* settings = platform::gtk::new_view_settings();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc > 1 && std::string(argv[1]) == "--text")
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body style=\"margin: 0; font: 14px sans-serif\">"
                              "<p style=\"padding: 12px\">Sorvanta</p></body></html>",
                              "sorvanta://localhost/index.html");
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "sorvanta://localhost/index.html");
  gtk_widget_show_all(window);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN, on_stdin, view);
  gtk_main();
  return 0;
}
