/*
 * Tests keyboard focus by walking widget ancestry.
 */
#include "orvane/preview_widgets/previewer.hpp"

#include <QApplication>

namespace orvane::preview {

bool handle_holds_focus(const QWidget* handle) {
    const QWidget* focus = QApplication::focusWidget();
    // isAncestorOf stays within one window, so focus in a handle's child dialog doesn't count.
    return handle && focus && (focus == handle || handle->isAncestorOf(focus));
}

}  // namespace orvane::preview
