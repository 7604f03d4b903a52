#pragma once
// Which interfaces' changes the watch leaves out, by name, for messages that name an
// interface only by its index. A deleted link's index no longer resolves, and its last
// messages (addresses and routes going away) arrive after it is gone: so every name seen
// or resolved is remembered, until a new link takes the index.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::platform {

class NetworkWatchInterfaces {
 public:
  // What the system says index is named now (if_indextoname, ConvertInterfaceLuidToAlias).
  using Resolve = std::function<std::optional<std::string>(unsigned long long index)>;

  NetworkWatchInterfaces(std::vector<std::string> ignored, Resolve resolve);

  // A message that carries the interface's name (a link's own message).
  void learn(unsigned long long index, std::string name);
  // Asks the system again about an index it just spoke of (an index can be taken by a new
  // interface after the old one went away); keeps what it knew when the index is gone.
  void refresh(unsigned long long index);
  bool ignored_name(std::string_view name) const;
  // Whether a message about interface `index` concerns an ignored interface. Index 0 (no
  // interface) and an index that never resolved are not ignored.
  bool ignored(unsigned long long index);

 private:
  std::vector<std::string> ignored_;
  Resolve resolve_;
  std::map<unsigned long long, std::string> names_;
};

}  // namespace quenvar::platform
