// The proxy of the user's Windows Internet settings, as WinHTTP reads them: an automatic
// configuration (a script's address, or detection) is asked for the URL first, then the
// fixed proxy list with its bypass list applies.
#include <windows.h>
#include <winhttp.h>

#include <cwctype>
#include <vector>

#include "service/http.hpp"
#include "platform/text.hpp"
#include "platform/wide_text.hpp"

namespace quenvar::service::http {
namespace {

using platform::narrow;
using platform::widen;

// Entries of a WinHTTP list: separated by ";" or white space.
std::vector<std::wstring> split_list(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::wstring cur;
  for (wchar_t c : list) {
    if (c == L';' || std::iswspace(c)) {
      // Only non-empty entries are kept, so separators in a row or at either end add nothing:
      // "a:1; b:2" gives "a:1" and "b:2".
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Matches the whole of `text`, comparing case exactly, so callers lower-case both sides first.
// Only the latest '*' is remembered: on a mismatch it takes in one more character and matching
// resumes just after it. With "*.b" and "a.b.b" the star first takes "a", the pattern runs out
// with text left, and the star grows to "a.b".
bool wildcard_match(const std::wstring& pattern, const std::wstring& text) {
  // Iterative '*' matching; bounded by the lengths of both strings.
  size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == L'?')) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Anything but trailing stars left in the pattern still wanted a character, so the match fails.
  return p == pattern.size();
}

// The parts of a URL that the proxy rules look at, both lower-cased; both stay empty when the text
// has no "://".
struct Url {
  std::wstring scheme;
  std::wstring host;
};

Url parse_url(const std::wstring& url) {
  Url u;
  size_t colon = url.find(L"://");
  if (colon == std::wstring::npos) return u;
  u.scheme = text::ascii_lower(url.substr(0, colon));
  size_t start = colon + 3;
  size_t end = url.find_first_of(L"/?#", start);
  std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
  // User information goes before the port is looked for, since a colon in a password would
  // otherwise end the host.
  if (size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority = authority.substr(at + 1);
  // An IPv6 address has colons of its own, so the bracket ends it: "[::1]:443" gives "::1".
  if (!authority.empty() && authority.front() == L'[') {
    size_t close = authority.find(L']');
    u.host = authority.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  } else {
    u.host = authority.substr(0, authority.find(L':'));
  }
  u.host = text::ascii_lower(u.host);
  return u;
}

bool bypassed(const std::wstring& bypass_list, const Url& url) {
  for (auto entry : split_list(bypass_list)) {
    entry = text::ascii_lower(entry);
    if (entry == L"<local>") {
      // "<local>" covers host names without a dot: "intranet" is bypassed, "a.example" is not.
      if (url.host.find(L'.') == std::wstring::npos) return true;
      continue;
    }
    // The comparison below is with the host alone, so a scheme in front of the entry has to go.
    if (size_t scheme = entry.find(L"://"); scheme != std::wstring::npos) entry = entry.substr(scheme + 3);
    if (wildcard_match(entry, url.host)) return true;
  }
  return false;
}

// "http=a:1;https=b:2;socks=c:3" or "a:1": the entry for the URL's scheme, else the one
// for every scheme, else a SOCKS proxy.
std::optional<std::string> pick_proxy(const std::wstring& list, const Url& url) {
  std::optional<std::wstring> for_scheme, for_all, socks;
  for (const auto& entry : split_list(list)) {
    size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) {
      if (!for_all) for_all = entry;
      continue;
    }
    const std::wstring scheme = text::ascii_lower(entry.substr(0, eq));
    const std::wstring proxy = entry.substr(eq + 1);
    if (proxy.empty()) continue;
    if (scheme == url.scheme && !for_scheme) for_scheme = proxy;
    // curl takes a proxy without a scheme for an HTTP one, so a SOCKS entry must carry its type.
    if (scheme == L"socks" && !socks) socks = L"socks4://" + proxy;
  }
  if (for_scheme) return narrow(*for_scheme);
  if (for_all) return narrow(*for_all);
  if (socks) return narrow(*socks);
  return std::nullopt;
}

// Owns the strings WinHTTP allocates for the settings, which the caller must release with
// GlobalFree; the destructor does so on every return path. Pass it by reference: a copy would free
// them twice.
struct IeConfig {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
  ~IeConfig() {
    if (c.lpszAutoConfigUrl) GlobalFree(c.lpszAutoConfigUrl);
    if (c.lpszProxy) GlobalFree(c.lpszProxy);
    if (c.lpszProxyBypass) GlobalFree(c.lpszProxyBypass);
  }
};

// Three outcomes: no value means no answer, and the caller goes on to the fixed proxy; an empty
// string means connect directly; anything else is the proxy to use.
std::optional<std::string> automatic_proxy(const IeConfig& ie, const std::wstring& url) {
  HINTERNET session =
      WinHttpOpen(L"Quenvar", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return std::nullopt;
  // Detection and script downloads must not hold a sign-in for long.
  WinHttpSetTimeouts(session, 5000, 5000, 5000, 5000);
  WINHTTP_AUTOPROXY_OPTIONS opts{};
  if (ie.c.lpszAutoConfigUrl) {
    opts.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    opts.lpszAutoConfigUrl = ie.c.lpszAutoConfigUrl;
  }
  if (ie.c.fAutoDetect) {
    opts.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  opts.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  std::optional<std::string> result;
  if (WinHttpGetProxyForUrl(session, url.c_str(), &opts, &info)) {
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
      auto entries = split_list(info.lpszProxy);
      // Only the first proxy of the script's list is used. A list of nothing but separators leaves
      // the result without a value.
      if (!entries.empty()) result = narrow(entries.front());
    } else {
      result = std::string();  // the script said DIRECT
    }
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  }
  WinHttpCloseHandle(session);
  return result;
}

}  // namespace

std::optional<std::string> system_proxy_for(const std::string& url_text) {
  IeConfig ie;
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie.c)) return std::nullopt;
  const std::wstring url = widen(url_text);
  if (ie.c.fAutoDetect || ie.c.lpszAutoConfigUrl) {
    if (auto found = automatic_proxy(ie, url)) {
      // A direct answer is final: the fixed proxy must not be tried after it.
      if (found->empty()) return std::nullopt;
      return found;
    }
  }
  if (!ie.c.lpszProxy) return std::nullopt;
  const Url parsed = parse_url(url);
  if (ie.c.lpszProxyBypass && bypassed(ie.c.lpszProxyBypass, parsed)) return std::nullopt;
  return pick_proxy(ie.c.lpszProxy, parsed);
}

}  // namespace quenvar::service::http
