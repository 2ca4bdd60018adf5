#pragma once

// Which keystrokes an installation of the key bindings must mask. Bindings are never
// unregistered, so a keystroke that should stop working is bound to the no-op action in
// its context: a default keystroke no action of its context carries any more, and a
// keystroke the previous installation bound that the new one does not.
// Plain values, no Qt; the memory of the previous installation is owned by the UI thread.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/core/settings/keymap_store.hpp"

namespace orvane::app::keymap {

// One binding to install: key context, one keystroke text, action name.
struct KeyBindingSpec {
    std::string context;
    std::string keystroke;
    std::string action;
    friend bool operator==(const KeyBindingSpec&, const KeyBindingSpec&) = default;
};

// (key context, keystroke text).
using KeyPair = std::pair<std::string, std::string>;

// The (context, keystroke) pairs that the latest installation bound; empty before the first.
// One per application, a member of a UI-thread object.
class InstalledPairs {
  public:
    const std::vector<KeyPair>& pairs() const { return pairs_; }

  private:
    friend std::vector<KeyPair> apply_keymap(InstalledPairs&, std::span<const core::KeymapBinding>,
                                             std::span<const core::KeymapBinding>,
                                             std::span<const KeyBindingSpec>);
    std::vector<KeyPair> pairs_;
};

// The pairs to mask, sorted by context then keystroke (bytes), each once: every default
// keystroke that no effective row of the same context carries (whatever its action), and
// every pair of the previous installation that no binding binds. Then remembers the bindings'
// pairs, in their order. A pair a binding binds is never returned.
std::vector<KeyPair> apply_keymap(InstalledPairs& last,
                                  std::span<const core::KeymapBinding> defaults,
                                  std::span<const core::KeymapBinding> effective,
                                  std::span<const KeyBindingSpec> specs);

}  // namespace orvane::app::keymap
