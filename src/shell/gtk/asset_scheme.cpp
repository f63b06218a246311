/*
 * Answers the web views' requests for the application's own content. Registration leaves WebKit a
 * heap copy of the asset lookup, and each request comes back to serve with that copy as its data.
 * A request is checked for its origin, turned into a path and looked up; it then ends either in
 * fail or in a response with status 200. Both ends finish the request once, so every early exit
 * has to go through fail.
 */
#include "shell/gtk/asset_scheme.hpp"

#include <string>
#include <utility>

#include "shell/app_url.hpp"

namespace veltrun::shell::gtk {

namespace {

// WebKit copies the error it is given, so the one made here is still ours to free.
void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& lookup = *static_cast<AssetLookup*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_address(custom_scheme_origin, uri)) {
    return fail(request, "not the application's own content");
  }
  std::optional<Asset> asset;
  // An empty std::function would throw when called; with no lookup set, each request falls through
  // to "no such file".
  if (lookup) {
    // The caller is C code in WebKit, which an exception must not unwind through, so a lookup that
    // throws counts as a missing file.
    try {
      asset = lookup(request_path_of(uri));
    } catch (...) {
      asset.reset();
    }
  }
  // Only an absent asset fails: a file of zero bytes is present and is answered with length 0.
  if (!asset) {
    return fail(request, "no such file");
  }
  // The bytes are moved to the heap, not copied, and GBytes deletes the vector when its last
  // reference goes, which may be long after this function returns. Only the bytes leave the asset;
  // its content type is still read below.
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer held) { delete static_cast<std::vector<std::uint8_t>*>(held); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response, the stream and the bytes hold references to what they need, so these three only
  // give up our own.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, AssetLookup lookup) {
  std::string scheme(custom_scheme_origin.scheme);
  // WebKit owns this copy of the lookup and deletes it through the last argument, so whatever the
  // lookup captured must stay valid as long as the context can make requests.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new AssetLookup(std::move(lookup)),
      [](gpointer held) { delete static_cast<AssetLookup*>(held); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace veltrun::shell::gtk
