/*
 * Serves the page's own URI scheme from a ServePage function. WebKit calls answer_request for each
 * request; it passes the request's URI to serve and wraps the returned body, content type and
 * extra headers in a status-200 response. register_page_scheme gives WebKit a heap copy of the
 * function, which the destroy notify frees. It also marks the scheme as secure in the context's
 * security manager.
 */
#include "shell/page_scheme.h"

#include <libsoup/soup.h>

#include "shell/ref_ptr.h"

namespace tavrune::shell {

namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& serve = *static_cast<ServePage*>(data);
    auto response = serve(webkit_uri_scheme_request_get_uri(request));

    // The body moves to the heap so that GBytes can point into it without a copy. The free
    // function deletes the string once the last reference to the bytes is dropped.
    auto* body = new std::string(std::move(response.body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    // adopt takes over the reference that the new stream comes with, and the GObjectPtr drops it
    // when the function returns.
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));

    auto answer =
        GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    // Every answer gets status 200, whatever serve returned.
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    // Once headers are set the content type above is no longer a header of its own.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The content type goes in first, then the serve function's headers in their order. Append
    // adds a value and replaces nothing, so a Content-Type among them becomes a second value.
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, ServePage serve) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request,
                                           new ServePage(std::move(serve)),
                                           [](gpointer data) { delete static_cast<ServePage*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
}

}  // namespace tavrune::shell
