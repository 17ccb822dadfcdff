#include "shell/dialog_commands.h"

#include "text/command_args.h"

namespace tavrune::shell {

namespace {

struct OpenBox {
    PendingCall call;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* box = static_cast<OpenBox*>(data);
    box->call.resolve(response == GTK_RESPONSE_OK ? "true" : "false");
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message_box(GtkWindow* parent, const std::string& text, bool with_cancel, const PendingCall& call) {
    // The page's text is an argument of the format, never the format itself.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
        GTK_MESSAGE_INFO, with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), message_box_title);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // Shown without a nested main loop: commands must never run inside another command.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new OpenBox{call},
        [](gpointer data, GClosure*) { delete static_cast<OpenBox*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
}

}  // namespace

void add_dialog_commands(CommandSets& sets, std::function<GtkWindow*()> parent) {
    sets.add("plugin:dialog|message",
             [parent = std::move(parent)](nlohmann::json payload, const PendingCall& call) {
                 // A message that is there but no text is answered as missing too.
                 const text::CommandArgs args("message", payload);
                 const auto message = args.text_or_missing("message");
                 if (!message) {
                     call.reject(message.error());
                     return;
                 }
                 const auto buttons = payload.find("buttons");
                 const bool with_cancel = buttons != payload.end() && buttons->is_string() &&
                                          buttons->get_ref<const std::string&>() == "OkCancel";
                 show_message_box(parent(), *message, with_cancel, call);
             });
}

}  // namespace tavrune::shell
