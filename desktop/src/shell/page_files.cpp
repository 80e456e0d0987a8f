/*
 * Answers WebKit's requests for the application's scheme out of the shared context. Registration
 * gives WebKit a heap-held pointer to that context; a request then has its URI checked, its path
 * looked up through serve(), and the bytes found streamed back with status 200. A refused URI or a
 * failed lookup finishes the request with a GError instead.
 */
#include "page_files.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zorvic/desktop/assets.hpp"
#include "zorvic/desktop/page_calls.hpp"

namespace zorvic::desktop {
namespace {

// The request does not take over the error, so it is freed here.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const ApplicationContext& context = **static_cast<std::shared_ptr<const ApplicationContext>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // One host only: anything else under the scheme is another origin.
  if (!uri || !is_app_uri(uri)) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "no such page");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is looked up as "/".
  auto served = serve(context, path && *path ? path : "/");
  if (!served) {
    finish_with_error(request, G_IO_ERROR_FAILED, served.error().c_str());
    return;
  }
  // Moved to the heap because WebKit may read the stream after this function returns; the vector
  // is deleted with the last reference to `bytes`. served->body is spent from here on, so the
  // length below comes from `bytes`.
  auto* body = new std::vector<std::uint8_t>(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // The header map replaces the content type set above, so it carries its own.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of `headers`, hence no unref below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void serve_page_files(WebKitWebContext* web, std::shared_ptr<const ApplicationContext> context) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(
      web, scheme.c_str(), on_scheme_request, new std::shared_ptr<const ApplicationContext>(std::move(context)),
      [](gpointer p) { delete static_cast<std::shared_ptr<const ApplicationContext>*>(p); });
  // Secure contexts are where engines offer crypto.subtle, which the look script in
  // page_replacement.cpp calls.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), scheme.c_str());
}

}  // namespace zorvic::desktop
