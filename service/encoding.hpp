#pragma once
// The encodings the service interface uses: percent, form and Base64.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvar::service::encoding {

// Percent-encoding that leaves ASCII letters, digits and "_.-~" alone. With
// `space_as_plus` a blank becomes "+" (form encoding), else "%20".
std::string percent_encode(std::string_view bytes, bool space_as_plus);

// `bytes` as one path segment: percent-encoded as above (a blank as "%20"), and "." or
// ".." written as "%2E" escapes, which curl sends as they are rather than squash as a dot
// segment (a WHATWG URL parser, as some servers and proxies use, would still squash them).
std::string path_segment(std::string_view bytes);

// key=value pairs joined by "&", both sides form-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Standard alphabet, with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace quenvar::service::encoding
