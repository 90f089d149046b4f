// What the tests read gzip answers with: zlib, another implementation than
// the one that wrote them.
#ifndef QUILLMARK_TESTS_HTTP_GUNZIP_H_
#define QUILLMARK_TESTS_HTTP_GUNZIP_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace quillmark::http::testing {

// The bytes a gzip stream holds, read by zlib: another implementation than
// the one that wrote it. Fails the test unless `gzip` is exactly one
// member, read to its end with nothing after it.
inline std::string Gunzip(const std::string& gzip) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char buffer[64 * 1024];
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END) << (stream.msg != nullptr ? stream.msg : "");
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&stream);
  return out;
}

}  // namespace quillmark::http::testing

#endif  // QUILLMARK_TESTS_HTTP_GUNZIP_H_
