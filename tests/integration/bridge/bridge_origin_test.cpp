// The bridge in a real web view, without the navigation policy in front of it: the checks of the
// bridge itself must keep pages and frames of another origin away from the commands.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/page_scheme.h"
#include "shell/reply_script.h"
#include "shell/request_router.h"

namespace tavrune::shell {
namespace {

constexpr const char* own_origin = "tavrune://localhost";

// Reports what a page of the other origin could reach, into the page's title.
constexpr const char* probe_script = R"JS(
  const report = { at: location.href };
  report.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrune);
  const request = (callback) => new CustomEvent('tavrune-ipc', { cancelable: true,
    detail: JSON.stringify({ cmd: 'get_config', callback, error: callback + 1, payload: {} }) });
  report.bridged = !dispatchEvent(request(10));
  if (window.top !== window) {
    try { window.top.dispatchEvent(request(20)); report.top = 'reached'; } catch (e) { report.top = e.name; }
  }
  addEventListener('tavrune-ipc-reply', (e) => {
    report.reply = JSON.parse(e.detail);
    document.title = JSON.stringify(report);
  });
  if (!report.bridged) document.title = JSON.stringify(report);
  if (window.top !== window) window.top.postMessage('frame:' + JSON.stringify(report), '*');
)JS";

std::string page(const std::string& body) {
    return "<!doctype html><html><head><title>loading</title></head><body>" + body + "</body></html>";
}

PageResponse serve(std::string_view address) {
    PageResponse response;
    response.content_type = "text/html";
    const std::string where(address);
    if (where.starts_with("tavrune://localhost/with-frame")) {
        // The program's page holding a frame of the other origin, which reports back by message.
        response.body = page(
            "<script>addEventListener('message', (e) => { document.title = e.data; });</script>"
            "<iframe src='tavrune-test-other://frame/'></iframe>");
    } else if (where.starts_with("tavrune://localhost/")) {
        response.body = page(std::string("<script>") + probe_script + "</script>");
    } else {
        response.body = page(std::string("<script>") + probe_script + "</script>");
    }
    return response;
}

bool run_until(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

class BridgeOrigin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) {
            GTEST_SKIP() << "no display";
        }
        m_context = webkit_web_context_new_ephemeral();
        register_page_scheme(m_context, "tavrune", serve);
        register_page_scheme(m_context, "tavrune-test-other", serve);
        m_content = webkit_user_content_manager_new();
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                              "user-content-manager", m_content, nullptr));
        m_window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        gtk_widget_show_all(m_window);

        m_road = PageRoad::create(
            [this](const std::string& script) {
                webkit_web_view_evaluate_javascript(
                    m_view, script.c_str(), static_cast<gssize>(script.size()),
                    std::string(bridge_world).c_str(), nullptr, nullptr, nullptr, nullptr);
            },
            post_to_main_after, m_hub);
        RouterConfig config{
            "main",
            own_origin,
            [this](commands::CommandRequest request, const PendingCall& call) {
                ++m_program_calls;
                call.resolve("{\"reached\":\"" + request.name + "\"}");
                return true;
            },
            [](std::string_view key, std::string_view, bool own_page) -> std::optional<std::string> {
                if (own_page) {
                    return std::nullopt;
                }
                return not_allowed(key);
            },
            &m_sets,
            m_road};
        m_bridge =
            std::make_unique<Bridge>(m_view, m_content, RequestRouter(std::move(config)), PageFacilities{});
    }

    void TearDown() override {
        m_bridge.reset();
        if (m_window != nullptr) {
            gtk_widget_destroy(m_window);
        }
        if (m_content != nullptr) {
            g_object_unref(m_content);
        }
        if (m_context != nullptr) {
            g_object_unref(m_context);
        }
    }

    // Loads `address` and gives the title in which the page at `reporter` reported.
    std::string title_after_loading(const std::string& address, const std::string& reporter) {
        webkit_web_view_load_uri(m_view, address.c_str());
        std::string title;
        const std::string marker = "\"at\":\"" + reporter + "\"";
        const bool reported = run_until([&] {
            const char* now = webkit_web_view_get_title(m_view);
            title = now == nullptr ? "" : now;
            return title.find(marker) != std::string::npos;
        });
        EXPECT_TRUE(reported) << "no report from " << address;
        return title;
    }

    GtkWidget* m_window = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    EventHub m_hub;
    CommandSets m_sets;
    std::shared_ptr<PageRoad> m_road;
    std::unique_ptr<Bridge> m_bridge;
    int m_program_calls = 0;
};

TEST_F(BridgeOrigin, OnlyTheProgramsOwnPageReachesTheCommands) {
    // The program's own page: its request is answered by the command handler; the handler of the
    // bridge itself is out of the page's sight.
    const auto own = nlohmann::json::parse(
        title_after_loading(std::string(own_origin) + "/", std::string(own_origin) + "/"));
    EXPECT_EQ(own["handler"], "undefined");
    EXPECT_EQ(own["bridged"], true);
    EXPECT_EQ(own["reply"]["id"], 10);
    EXPECT_EQ(own["reply"]["payload"]["reached"], "get_config");
    EXPECT_EQ(m_program_calls, 1);

    // A top-level page of another origin: the bridge is there, but every call is refused.
    const auto foreign =
        nlohmann::json::parse(title_after_loading("tavrune-test-other://top/", "tavrune-test-other://top/"));
    EXPECT_EQ(foreign["handler"], "undefined");
    EXPECT_EQ(foreign["bridged"], true);
    EXPECT_EQ(foreign["reply"]["id"], 11);
    EXPECT_EQ(foreign["reply"]["payload"], "Command get_config not allowed by ACL");
    EXPECT_EQ(m_program_calls, 1);

    // A frame of another origin inside the program's page: no bridge in the frame, no way into
    // the top frame's events.
    const std::string framed =
        title_after_loading(std::string(own_origin) + "/with-frame", "tavrune-test-other://frame/");
    ASSERT_TRUE(framed.starts_with("frame:")) << framed;
    const auto frame = nlohmann::json::parse(framed.substr(6));
    EXPECT_EQ(frame["handler"], "undefined");
    EXPECT_EQ(frame["bridged"], false);
    EXPECT_EQ(frame["top"], "SecurityError");
    EXPECT_EQ(m_program_calls, 1);
}

}  // namespace
}  // namespace tavrune::shell
