// Who sent a request: the connecting peer, or, when the peer is a reverse
// proxy the operator trusts, the address that proxy says it served. Only
// trusted proxies' X-Forwarded-For is believed; anyone else's is ignored,
// since any client can write one.
#ifndef QUILLMARK_HTTP_CLIENT_ADDRESS_H_
#define QUILLMARK_HTTP_CLIENT_ADDRESS_H_

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_message.h"

namespace quillmark::http {

// One numeric address, or a CIDR range of them ("10.0.0.0/8", "fd00::/8").
// IPv4 is held as IPv4-mapped IPv6, so 127.0.0.1 also covers a peer a
// dual-stack socket shows as ::ffff:127.0.0.1.
struct AddressRange {
  std::array<unsigned char, 16> bytes{};
  int prefix_bits = 128;
};

// nullopt for anything but a numeric IPv4 or IPv6 address, optionally
// followed by "/BITS" (at most 32 for IPv4, 128 for IPv6).
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// The client's address. When `request.peer` is in `trusted`, the
// X-Forwarded-For entries (every such header, in order) are read from the
// right, past the trusted proxies that appended them: the first one not
// trusted is the client; when all are trusted, the leftmost. An entry that
// is not a numeric address (IPv6 bracketed or not, no port) on that walk
// makes the whole header untrustworthy: the peer it is. Otherwise, or
// without the header, the peer. Addresses read from the header are given
// in their usual form (IPv4 dotted, IPv6 lower-case and shortened).
std::string ClientAddress(const HttpRequest& request, std::span<const AddressRange> trusted);

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_CLIENT_ADDRESS_H_
