/*
 * Connects one web view to a request router. The constructor registers a reply-capable message
 * handler in the bridge's world, connects the message and load signals, and adds the two
 * document-start scripts; the destructor removes the handler and both signal connections. Each
 * message is acknowledged with null at once, then its "page" and "detail" strings go to the router
 * with the view's current address. Each committed main-frame load runs the page-changed callbacks
 * in the order they were added.
 */
#include "shell/bridge.h"

#include <string>

#include "shell/page_text.h"
#include "shell/ref_ptr.h"

namespace tavrune::shell {

namespace {

// An empty source adds no script. A null world injects into the page's own world. g_autoptr drops
// this function's reference when the function returns.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    if (source.empty()) {
        return;
    }
    g_autoptr(WebKitUserScript) script =
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr);
    webkit_user_content_manager_add_script(content, script);
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, WebKitUserContentManager* content, RequestRouter router,
               const PageFacilities& facilities)
    : m_view(view), m_content(content), m_router(std::move(router)) {
    const std::string world(bridge_world);
    const std::string handler(bridge_handler);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, handler.c_str(),
                                                                           world.c_str());
    // The detailed signal name makes only this handler's messages reach `on_message`.
    const std::string signal = "script-message-with-reply-received::" + handler;
    m_message_signal = g_signal_connect(m_content, signal.c_str(), G_CALLBACK(on_message), this);
    m_load_signal = g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    add_script(m_content, bridge_script(), world.c_str());
    add_script(m_content, facilities_script(facilities), nullptr);
}

Bridge::~Bridge() {
    g_signal_handler_disconnect(m_content, m_message_signal);
    g_signal_handler_disconnect(m_view, m_load_signal);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        m_content, std::string(bridge_handler).c_str(), std::string(bridge_world).c_str());
}

void Bridge::on_page_changed(std::function<void()> callback) {
    m_page_changed.push_back(std::move(callback));
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    auto* bridge = static_cast<Bridge*>(self);
    // The promise of postMessage only acknowledges; answers take the ordered road.
    webkit_script_message_reply_return_value(
        reply, GObjectPtr<JSCValue>::adopt(jsc_value_new_null(jsc_value_get_context(message))).get());
    // Messages that are not objects are acknowledged and otherwise dropped.
    if (!jsc_value_is_object(message)) {
        return TRUE;
    }
    // A missing or non-text property becomes an empty string, and the router decides what that
    // means.
    const std::string page = page_text_property(message, "page").value_or("");
    const std::string detail = page_text_property(message, "detail").value_or("");
    const char* address = webkit_web_view_get_uri(bridge->m_view);
    bridge->m_router.handle(page, detail, address == nullptr ? "" : address);
    // TRUE tells WebKit that the message was handled and the reply was given.
    return TRUE;
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Only the commit counts, so the callbacks run once per load, when the new document replaces
    // the old.
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    for (const auto& callback : static_cast<Bridge*>(self)->m_page_changed) {
        callback();
    }
}

}  // namespace tavrune::shell
