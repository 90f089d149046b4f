#include "http/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "runtime/ascii.h"

namespace quillmark::http {

namespace {

using Address = std::array<unsigned char, 16>;

// A numeric address, IPv4 mapped into IPv6; `ipv4` tells which it was.
std::optional<Address> ParseAddress(std::string_view text, bool* ipv4 = nullptr) {
  // inet_pton wants a terminated text; an address is short.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string terminated(text);
  Address address{};
  in_addr v4{};
  if (inet_pton(AF_INET, terminated.c_str(), &v4) == 1) {
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &v4, sizeof v4);
    if (ipv4 != nullptr) *ipv4 = true;
    return address;
  }
  if (inet_pton(AF_INET6, terminated.c_str(), address.data()) == 1) {
    if (ipv4 != nullptr) *ipv4 = false;
    return address;
  }
  return std::nullopt;
}

bool IsMappedIpv4(const Address& address) {
  return std::all_of(address.begin(), address.begin() + 10,
                     [](unsigned char b) { return b == 0; }) &&
         address[10] == 0xff && address[11] == 0xff;
}

std::string ShowAddress(const Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMappedIpv4(address)) {
    inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

bool InRange(const AddressRange& range, const Address& address) {
  int bits = range.prefix_bits;
  for (size_t i = 0; i < address.size() && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if (((range.bytes[i] ^ address[i]) & mask) != 0) return false;
  }
  return true;
}

bool IsTrusted(std::span<const AddressRange> trusted, const Address& address) {
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const AddressRange& range) { return InRange(range, address); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An X-Forwarded-For entry: a bare address, or an IPv6 one in brackets.
std::optional<Address> ParseForwardedEntry(std::string_view entry) {
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
    bool ipv4 = false;
    std::optional<Address> address = ParseAddress(entry.substr(1, entry.size() - 2), &ipv4);
    if (ipv4) return std::nullopt;
    return address;
  }
  return ParseAddress(entry);
}

}  // namespace

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  const size_t slash = text.find('/');
  bool ipv4 = false;
  std::optional<Address> address = ParseAddress(text.substr(0, slash), &ipv4);
  if (!address) return std::nullopt;
  AddressRange range{*address, 128};
  if (slash == std::string_view::npos) return range;
  const std::string_view bits = text.substr(slash + 1);
  int value = -1;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), value);
  const int most = ipv4 ? 32 : 128;
  if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || value < 0 ||
      value > most) {
    return std::nullopt;
  }
  range.prefix_bits = ipv4 ? value + 96 : value;
  return range;
}

std::string ClientAddress(const HttpRequest& request, std::span<const AddressRange> trusted) {
  std::optional<Address> peer = ParseAddress(request.peer);
  if (!peer || !IsTrusted(trusted, *peer)) return request.peer;
  // Several headers read as one list, joined in order.
  std::vector<std::string_view> entries;
  for (const auto& [name, value] : request.headers) {
    if (!EqualsIgnoreCase(name, "X-Forwarded-For")) continue;
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      entries.push_back(TrimBlanks(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  std::optional<Address> leftmost;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::optional<Address> hop = ParseForwardedEntry(*it);
    if (!hop) return request.peer;
    if (!IsTrusted(trusted, *hop)) return ShowAddress(*hop);
    leftmost = hop;
  }
  return leftmost ? ShowAddress(*leftmost) : request.peer;
}

}  // namespace quillmark::http
