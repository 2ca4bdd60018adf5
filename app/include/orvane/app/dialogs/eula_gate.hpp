#pragma once

// The agreement gate: until the user has accepted the user agreement ("eula-eap1"), a
// modal dialog in front of everything else. The first page shows the application icon,
// the product name, the version and the disclaimer, whose link "/EULA.md" opens the full
// agreement as the second page. Exit closes the main window, Continue records the
// acceptance through the root view. The root view opens it (Orvane::eula_gate_host) and
// closes it; its cancel request never closes it by itself.
//
// UI thread only.

#include <QPointer>
#include <QWidget>
#include <string_view>

#include "orvane/app/layers.hpp"

class QLabel;
class QPushButton;

namespace orvane::app {
class Orvane;
}

namespace orvane::app::dialogs::eula {


inline constexpr const char* kGateId = "eula-gate";
inline constexpr int kGateWidth = 520;
inline constexpr int kDocumentHeight = 420;

// The full agreement: Markdown, not localised.
std::string_view agreement_document();

class EulaGateHost final : public QWidget {
  public:
    explicit EulaGateHost(Orvane& root, QWidget* parent = nullptr);

    bool document_open() const { return document_open_; }
    void set_document_open(bool open);
    // The disclaimer in the current language; a language switch shows at the next pass.
    void sync();

  private:
    QPointer<Orvane> root_;
    QWidget* disclaimer_page_;
    QWidget* document_page_;
    QWidget* disclaimer_;  // a MarkdownView
    QWidget* document_;    // a MarkdownView
    QLabel* product_;
    QPushButton* exit_;
    QPushButton* continue_;
    QPushButton* document_close_;
    bool document_open_ = false;
};

// The layer's dialog: 520 px wide, no close control; Escape (the cancel request) goes back
// from the document page and exits from the disclaimer page, and never closes the layer.
DialogSpec build_gate_dialog(Orvane& root, EulaGateHost* host);

// The cancel request: back to the disclaimer from the document, else Exit.
void gate_cancel(Orvane& root, EulaGateHost& host);

}  // namespace orvane::app::dialogs::eula
