#pragma once

// The inline rename / new-folder input: one line edit for the window that the list shows
// over the row under edit ("inline-edit-input", key context "InlineEdit"). Enter reaches
// the list's Enter (which commits), Escape its own Cancel, and losing the focus cancels an
// edit that is still open. UI thread only.

#include <QLineEdit>
#include <functional>

#include "orvane/app/navigation/nav_host.hpp"

namespace orvane::app::navigation {

class InlineEditField final : public QLineEdit, public InlineEditInput {
  public:
    explicit InlineEditField(QWidget* parent);

    // Called, from the event loop, when the field loses the focus.
    void on_left(std::function<void()> handler) { left_ = std::move(handler); }

    void seed(const std::string& text, std::size_t select_begin, std::size_t select_end) override;
    std::string text() const override;
    void clear() override;
    bool has_focus() const override;

  protected:
    void focusOutEvent(QFocusEvent* event) override;

  private:
    std::function<void()> left_;
};

}  // namespace orvane::app::navigation
