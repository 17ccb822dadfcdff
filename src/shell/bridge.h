#pragma once

// The bridge between one web view and the native side: a message handler with reply in the
// bridge's own script world, the bridge script at document start in that world (top frame
// only), and the facilities' script in the page's world. A new main-frame load drops what
// belonged to the old page.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <vector>

#include "shell/page_scripts.h"
#include "shell/request_router.h"

namespace tavrune::shell {

class Bridge {
public:
    // `view` shows the pages; `content` is its own content manager. Both outlive the bridge.
    Bridge(WebKitWebView* view, WebKitUserContentManager* content, RequestRouter router,
           const PageFacilities& facilities);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Called on the main thread whenever a new main-frame load commits.
    void on_page_changed(std::function<void()> callback);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

    WebKitWebView* m_view;
    WebKitUserContentManager* m_content;
    RequestRouter m_router;
    std::vector<std::function<void()>> m_page_changed;
    gulong m_message_signal = 0;
    gulong m_load_signal = 0;
};

}  // namespace tavrune::shell
