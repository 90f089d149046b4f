// gzip for the server's answers. A text answer over 1 KB goes out compressed
// to a client whose Accept-Encoding takes gzip. A large page is compressed
// in ranges at once on the server's helper threads (GzipHelpers), yet forms
// one ordinary gzip stream: with CPUs to spare it costs less time than
// sending the page plain, and a seventh of the bytes.
#ifndef QUILLMARK_HTTP_COMPRESSION_H_
#define QUILLMARK_HTTP_COMPRESSION_H_

#include <string>
#include <string_view>

#include "http/http_message.h"

namespace quillmark::http {

class GzipHelpers;

// Whether the request's Accept-Encoding headers take gzip: by name (or
// x-gzip, or "*") with a q-value above 0 and not below identity's.
bool AcceptsGzip(const HttpRequest& request);

// `text` as one gzip member, compressed on this thread.
std::string Gzip(std::string_view text);

// Every text/html, text/css or text/plain answer gets
// "Vary: Accept-Encoding". When the client takes gzip, such an answer's body
// over 1 KB (`body` and every part) is replaced by its gzip stream, with
// "Content-Encoding: gzip": also for HEAD, whose Content-Length must be
// GET's. Left alone: status 204 and 304, and a body already encoded. A
// large body is shared with `helpers` where given and running, else
// compressed on this thread alone.
void CompressForClient(const HttpRequest& request, HttpResponse& response,
                       GzipHelpers* helpers = nullptr);

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_COMPRESSION_H_
