// Native dialogs of the GTK backend. None of them runs a nested loop: each is shown and
// answers through its "response" signal, so the main loop keeps serving every window.
#include "platform/gtk/gtk_internal.h"

namespace platform::gtk {

namespace {

// A label that matches no window gives nullptr, which GTK takes as "no parent": the dialog still
// opens, tied to no window.
GtkWindow* parent_of(GtkBackend& backend, const std::string& label) {
  Window* w = backend.find(label);
  return w ? w->window : nullptr;
}

// The match is exact and case-sensitive; every other kind, the empty string included, becomes an
// info dialog.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Carries the callback through the signal's single data pointer. message_dialog allocates it and
// on_message_response deletes it.
struct MessageReply {
  std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* reply = static_cast<MessageReply*>(data);
  // Closing the dialog by its window frame or with Escape arrives as another response code, so it
  // counts as false, like Cancel.
  bool ok = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  // The callback is moved out first so that the reply and the dialog are gone before it runs; it
  // may then open another dialog without meeting this one.
  auto done = std::move(reply->done);
  delete reply;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) run_guarded([&] { done(ok); });
}

// A page's alert/confirm/beforeunload: the web process waits, the loop does not.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    webkit_script_dialog_prompt_set_text(dialog, nullptr);  // prompts answer nothing
    return TRUE;
  }
  // Leaving the page is confirmed without asking, so a beforeunload handler cannot hold up a
  // navigation.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's text goes in as an argument of "%s", not as the format, so a message like "100%
  // done" is shown literally.
  GtkWidget* box = gtk_message_dialog_new(w->window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  // This reference keeps the dialog alive after the handler returns, which leaves the script
  // waiting. The response handler below answers, closes and then drops the reference, in that
  // order.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                     auto* d = static_cast<WebKitScriptDialog*>(data);
                     // An alert has no answer to set; for a confirm, anything but the OK button
                     // answers false.
                     if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(d);
                     webkit_script_dialog_unref(d);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  (void)view;
  return TRUE;
}

}  // namespace

// The handler keeps the address of `w`. The backend holds its windows through unique_ptr, so
// growth of its list does not move them.
void GtkBackend::connect_script_dialogs(Window& w) {
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
}

// Returns as soon as the dialog is shown; `done` gets its answer later, from on_message_response.
// The dialog starts without buttons because their labels come from the caller.
void GtkBackend::message_dialog(const std::string& label, const MessageDialog& d, std::function<void(bool)> done) {
  GtkWidget* box = gtk_message_dialog_new(parent_of(*this, label), GTK_DIALOG_DESTROY_WITH_PARENT,
                                          message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.message.c_str());
  if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(box), d.title.c_str());
  if (d.confirm)
    gtk_dialog_add_button(GTK_DIALOG(box), d.cancel_label.empty() ? "Cancel" : d.cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), d.ok_label.empty() ? "OK" : d.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), new MessageReply{std::move(done)});
  gtk_widget_show(box);
}

// Answers through `done` after returning: nullopt if the user cancels, otherwise the chosen paths.
void GtkBackend::file_dialog(const std::string& label, const FileDialog& d,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  // Save wins when both `save` and `directory` are set.
  GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(d.title.empty() ? nullptr : d.title.c_str(), parent_of(*this, label), action,
                                  nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, d.multiple && !d.save);
  if (d.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  // An existing directory is only opened. When saving, "/data/report.txt" opens "/data" if it
  // exists and proposes "report.txt" either way. When opening, the path is preselected as a file.
  if (!d.default_path.empty()) {
    if (g_file_test(d.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, d.default_path.c_str());
    } else if (d.save) {
      gchar* dir = g_path_get_dirname(d.default_path.c_str());
      gchar* base = g_path_get_basename(d.default_path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      gtk_file_chooser_set_current_name(fc, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(fc, d.default_path.c_str());
    }
  }
  for (const auto& [name, extensions] : d.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    // Extensions are expected without a dot: "png" becomes the pattern "*.png".
    for (const auto& ext : extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* cb = static_cast<Done*>(data);
                     std::optional<std::vector<std::string>> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Engages the optional before any path is added, so an accepted dialog
                       // stays distinct from a cancelled one even if the list is empty.
                       picked.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* it = files; it; it = it->next) {
                         // The string is copied into the vector before GLib's own is freed; the
                         // list nodes are freed separately after the loop.
                         picked->push_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     Done done = std::move(*cb);
                     delete cb;
                     // The native chooser is a plain object, not a widget, so dropping the
                     // reference held since its creation is what releases it.
                     g_object_unref(native);
                     if (done) run_guarded([&] { done(std::move(picked)); });
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace platform::gtk
