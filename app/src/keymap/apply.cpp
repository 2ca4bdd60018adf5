/*
 * Works out which (context, keystroke) pairs have to be masked when a keymap is installed, and
 * stores the pairs bound now in last, for the next call to compare against. A pair is masked if it
 * is a default that no effective row carries any more, or if it was bound last time and the new
 * specs do not bind it.
 */
#include "orvane/app/keymap/apply.hpp"

#include <algorithm>
#include <set>

namespace orvane::app::keymap {

std::vector<KeyPair> apply_keymap(InstalledPairs& last,
                                  std::span<const core::KeymapBinding> defaults,
                                  std::span<const core::KeymapBinding> effective,
                                  std::span<const KeyBindingSpec> specs) {
    std::set<KeyPair> carried;
    for (const auto& row : effective)
        for (const auto& chord : row.chords)
            carried.emplace(row.context, chord);
    std::set<KeyPair> bound;
    for (const auto& spec : specs)
        bound.emplace(spec.context, spec.keystroke);

    std::vector<KeyPair> masks;
    for (const auto& row : defaults)
        for (const auto& chord : row.chords)
            if (!carried.contains({row.context, chord})) masks.emplace_back(row.context, chord);
    // If the previous call bound ctrl-j and the new specs bind ctrl-k instead, ctrl-j is masked
    // here even though it was never a default.
    for (const auto& pair : last.pairs_)
        if (!bound.contains(pair)) masks.push_back(pair);
    std::sort(masks.begin(), masks.end());
    // Both loops can add the same pair; unique drops only neighbouring duplicates, hence the sort
    // before it.
    masks.erase(std::unique(masks.begin(), masks.end()), masks.end());

    // Cleared only now, because the loop above still reads the previous pairs.
    last.pairs_.clear();
    for (const auto& spec : specs)
        last.pairs_.emplace_back(spec.context, spec.keystroke);
    return masks;
}

}  // namespace orvane::app::keymap
