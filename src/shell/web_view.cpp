/*
 * Builds a window's web view with its own website data manager, web context and content manager,
 * and attaches two blocks of state to its signals. A PolicyData block checks every navigation
 * decision against the configured origin. In automation mode, an AutomationData block lets a
 * WebDriver session reuse this view. Each block is allocated on the heap and deleted by its
 * closure's destroy notify when the handler is disconnected.
 */
#include "shell/web_view.h"

#include "shell/request_router.h"

namespace tavrune::shell {

namespace {

struct PolicyData {
    std::string origin;
};

// Returning TRUE means the decision was settled here by ignoring it. FALSE leaves it to WebKit's
// default handler.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
    const auto& policy = *static_cast<PolicyData*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Frames included: there is no main-frame flag here, and no frame may leave the origin.
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A request without an address is handled like one outside the origin and dropped.
            if (address == nullptr || !navigation_allowed(address, policy.origin)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The page never opens windows; the opener hands such links to the system.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

struct AutomationData {
    WebKitWebView* view;
    std::string product_name;
    std::string version;
};

// Answers the session's request for a view with this window's view, so the driver controls it
// rather than a new one.
WebKitWebView* hand_view_to_automation(WebKitAutomationSession*, gpointer data) {
    return static_cast<AutomationData*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    const auto& automation = *static_cast<AutomationData*>(data);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, automation.product_name.c_str());
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    // The version is set only when all three parts scan. "2.3.1" gives 2, 3, 1, and "2.3.1-rc"
    // also gives 2, 3, 1. "2.3" scans two fields and leaves the version unset.
    if (std::sscanf(automation.version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3) {
        webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
    }
    webkit_automation_session_set_application_info(session, info);
    // The same block is passed on as data without a destroy notify; the context's
    // automation-started connection owns it.
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_automation), data);
}

}  // namespace

bool navigation_allowed(std::string_view address, std::string_view origin) {
    return in_origin(address, origin);
}

WebViewParts create_web_view(WebViewOptions options) {
    WebViewParts parts;
    const std::string data_folder = options.data_folder.string();
    const std::string cache_folder = options.cache_folder.string();
    // Website data and cache go to the given profile folders rather than WebKit's defaults.
    auto data_manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory", cache_folder.c_str(), nullptr));
    parts.context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    // The scheme is registered on the context before any view is created on it.
    register_page_scheme(parts.context.get(), options.scheme, std::move(options.serve));
    if (options.automation) {
        webkit_web_context_set_automation_allowed(parts.context.get(), TRUE);
    }

    parts.content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Context, content manager and automation flag are passed as construction properties. The
    // result is floating until a container sinks it.
    parts.view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context.get(), "user-content-manager", parts.content.get(),
        "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));

    WebKitSettings* settings = webkit_web_view_get_settings(parts.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Painted in the web process's memory and drawn by GTK, without WebKit's GL compositor: the
    // same picture for a page without 3D transforms, video or WebGL, at about half the web
    // process's memory and CPU where GL is Mesa's software renderer, and no GPU textures kept
    // for repainted tiles.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The copy of the origin lives as long as the connection, and the destroy notify deletes it.
    g_signal_connect_data(
        parts.view, "decide-policy", G_CALLBACK(decide_policy), new PolicyData{options.origin},
        [](gpointer data, GClosure*) { delete static_cast<PolicyData*>(data); }, GConnectFlags{});
    if (options.automation) {
        g_signal_connect_data(
            parts.context.get(), "automation-started", G_CALLBACK(on_automation_started),
            new AutomationData{parts.view, options.product_name, options.version},
            [](gpointer data, GClosure*) { delete static_cast<AutomationData*>(data); }, GConnectFlags{});
    }
    return parts;
}

}  // namespace tavrune::shell
