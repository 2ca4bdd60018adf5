#pragma once

// host::TabRef: the handle through which a previewer talks to the preview tab it is bound
// to.
//
// Thread safety: a TabRef may be copied and called from any thread. The host builds the
// callables over its mutex-guarded queue of tab operations; each call only appends one
// operation and returns, and the root view applies the queue later on the UI thread, so
// a call for a tab that has been closed meanwhile changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::ui_model::host {

class TabRef {
  public:
    using SetModifiedFn = std::function<void(bool)>;
    using SetTitleFn = std::function<void(std::string)>;
    using SetIconFn = std::function<void(std::optional<std::string>)>;
    using ActivateFn = std::function<void()>;

    TabRef(SetModifiedFn set_modified, SetTitleFn set_title, SetIconFn set_icon,
           ActivateFn activate, std::uint64_t tab_id);

    // Marks the tab as holding unsaved changes, or not.
    void set_modified(bool modified) const { (*set_modified_)(modified); }
    // Replaces the tab's title.
    void set_title(std::string title) const { (*set_title_)(std::move(title)); }
    // Replaces the tab's icon (an SVG text), or removes it.
    void set_icon(std::optional<std::string> icon) const { (*set_icon_)(std::move(icon)); }
    // Selects the tab in its panel, when the panel still has it.
    void activate() const { (*activate_)(); }

    // The id of the preview tab the handle refers to.
    std::uint64_t tab_id() const { return tab_id_; }

  private:
    // Shared, so copies of a handle call the same callables.
    std::shared_ptr<const SetModifiedFn> set_modified_;
    std::shared_ptr<const SetTitleFn> set_title_;
    std::shared_ptr<const SetIconFn> set_icon_;
    std::shared_ptr<const ActivateFn> activate_;
    std::uint64_t tab_id_;
};

}  // namespace orvane::ui_model::host
