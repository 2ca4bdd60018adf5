#pragma once

// The Markdown previewer (id "markdown"): the file rendered read-only, one view per side.
// Nothing is fetched and nothing navigates: only http and https links go to the desktop's
// browser; pictures beside the file show, remote ones as frames with their alt text. No
// commands, no toolbar, no per-tab state.
//
// UI thread only; the read, the building of the document and its pictures run on the
// executor's pool, so the window's thread only takes the finished document and lays it out.

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QThread>
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/preview_markdown/layout_pacer.hpp"
#include "orvane/preview_markdown/markdown_document.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"
#include "orvane/preview_text_widgets/load_text.hpp"
#include "orvane/preview_text_widgets/text_previewer.hpp"
#include "orvane/preview_widgets/previewer.hpp"

namespace orvane::preview_markdown {

using preview::PanelId;
using preview_text::TextLoadState;
using preview_text::TextSource;

// A loaded file as the document the view shows, or the finished message the body shows
// instead.
using MarkdownOutcome = std::expected<std::unique_ptr<MarkdownDocument>, std::string>;

// A browser that loads no resource and follows no link itself, and shows Markdown in the
// theme's look. It lays a long document out itself, a slice at a time (LayoutPacer).
class MarkdownView final : public QTextBrowser {
  public:
    explicit MarkdownView(std::shared_ptr<platform::Opener> opener, MarkdownLook look = {});
    ~MarkdownView() override;
    QVariant loadResource(int type, const QUrl& name) override;
    // Shows a document that build_markdown_document made, which the view then owns; the
    // one it showed before goes.
    void show_document(std::unique_ptr<MarkdownDocument> document);
    // Builds the text's document here and shows it.
    void show_markdown(std::string_view text);
    const MarkdownLook& look() const { return look_; }
    // Resource requests seen (all answered with nothing), by the view and its documents.
    int resource_requests() const;
    // Whether the shown document is still being laid out behind the screen.
    bool laying_out() const { return pacer_.active(); }
    static constexpr int kLayoutSliceMs = LayoutPacer::kSliceMs;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A copy gives emoji back as their text.
    QMimeData* createMimeDataFromSelection() const override;

  private:
    // The place shown when a resize sent the view to the top: a block and how far into it.
    struct Anchor {
        int position = 0;
        qreal offset = 0;
    };
    void return_to_anchor(const QTextBlock& next);
    // Frees a document the view no longer shows: a long one on a thread of the view's own,
    // as freeing 2 MiB of laid-out Markdown takes the window's thread about 100 ms.
    void discard(MarkdownDocument* document);

    std::shared_ptr<platform::Opener> opener_;
    MarkdownLook look_;
    MarkdownDocument* shown_ = nullptr;
    int own_requests_ = 0;
    LayoutPacer pacer_;
    std::optional<Anchor> anchor_;
    std::unique_ptr<QThread> reaper_;
};

struct MarkdownSession {
    std::unique_ptr<MarkdownDocument> pending_content;
    std::optional<TextSource> source;
    TextLoadState load_state;
    QPointer<MarkdownView> view;
    std::uint64_t load_generation = 0;
    // The tab a failed load failed in: binding it again does not retry at each pass.
    std::optional<std::uint64_t> failed_tab;
    std::uint64_t bound_tab = 0;
    bool shown = false;
};

struct MarkdownParts {
    std::shared_ptr<app::panel::JobExecutor> executor;  // null: Qt's pool
    std::shared_ptr<const std::function<void()>> host_notify;
    std::shared_ptr<platform::Opener> opener;  // null: the desktop's
    QString background = QStringLiteral("#1e1e1e");
    QString foreground = QStringLiteral("#cccccc");
    QString muted_foreground = QStringLiteral("#8c8c8c");
    // The document's own colours: tables, code, quotes and links.
    MarkdownLook look;
};

class MarkdownSessions final : public QObject {
  public:
    explicit MarkdownSessions(MarkdownParts parts);
    ~MarkdownSessions() override;

    MarkdownSession& session(PanelId side) { return sessions_[index(side)]; }
    void bind(const preview::PreviewSource& source);
    void unbind(PanelId side);
    void apply_load_result(MarkdownOutcome outcome, PanelId side, std::uint64_t generation);
    QWidget* render_body(PanelId side);

  private:
    static std::size_t index(PanelId side) { return side == PanelId::Right; }
    struct SideWidgets {
        QPointer<QWidget> container;
        QPointer<QWidget> message_page;
        QPointer<QLabel> message;
    };

    MarkdownParts parts_;
    std::array<MarkdownSession, 2> sessions_;
    std::array<SideWidgets, 2> sides_;
};

class MarkdownPreviewer final : public preview::ElementPreviewer {
  public:
    explicit MarkdownPreviewer(MarkdownParts parts = {});
    ~MarkdownPreviewer() override;

    ui_model::preview::PreviewerSpec spec() const override;
    void bind(const preview::PreviewSource& source) override;
    void unbind(PanelId side) override;
    QWidget* render_body(PanelId side) override;

    MarkdownSessions& sessions() { return *sessions_; }

  private:
    std::unique_ptr<MarkdownSessions> sessions_;
};

}  // namespace orvane::preview_markdown
