#include "orvane/ui_model/host.hpp"

namespace orvane::ui_model::host {
namespace {

// An empty callable becomes one that does nothing, so a call never throws.
template <class Fn>
std::shared_ptr<const Fn> share(Fn fn) {
    if (!fn) fn = [](auto&&...) {};
    return std::make_shared<const Fn>(std::move(fn));
}

}  // namespace

TabRef::TabRef(SetModifiedFn set_modified, SetTitleFn set_title, SetIconFn set_icon,
               ActivateFn activate, std::uint64_t tab_id)
    : set_modified_(share(std::move(set_modified))),
      set_title_(share(std::move(set_title))),
      set_icon_(share(std::move(set_icon))),
      activate_(share(std::move(activate))),
      tab_id_(tab_id) {}

}  // namespace orvane::ui_model::host
