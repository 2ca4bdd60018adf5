#include "orvane/preview_markdown/markdown_previewer.hpp"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QMimeData>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>

#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::preview_markdown {

using Kind = TextLoadState::Kind;

namespace {

bool same_source(const TextSource& a, const TextSource& b) {
    if (const auto* pa = std::get_if<preview_text::HostPathSource>(&a)) {
        const auto* pb = std::get_if<preview_text::HostPathSource>(&b);
        return pb && pa->path.lexically_normal() == pb->path.lexically_normal();
    }
    const auto* pb = std::get_if<preview_text::StreamSource>(&b);
    return pb && std::get<preview_text::StreamSource>(a).generation == pb->generation;
}

using ApplyOutcome = std::function<void(MarkdownOutcome, PanelId, std::uint64_t)>;

// The file's text read as the text previewer reads it, then made into its document, both on
// the pool; the outcome goes back to the UI thread while `sessions` lives.
void load_markdown(const std::shared_ptr<app::panel::JobExecutor>& executor,
                   preview_text::PreviewTextRequest request, MarkdownLook look,
                   QPointer<QObject> sessions, ApplyOutcome apply) {
    const PanelId side = request.side;
    const std::uint64_t generation = request.load_generation;
    auto hand_back = [executor, sessions, apply, side, generation](MarkdownOutcome outcome) {
        auto held = std::make_shared<MarkdownOutcome>(std::move(outcome));
        executor->post(sessions, [apply, held, side, generation] {
            apply(std::move(*held), side, generation);
        });
    };
    if (!request.host_path && !request.file) {
        hand_back(std::unexpected(i18n::messages::preview_export_failed("preview stream unavailable")));
        return;
    }
    executor->run_blocking([request = std::move(request), look = std::move(look), hand_back] {
        preview_text::TextOutcome text = preview_text::read_preview_text(request);
        if (!text) {
            hand_back(std::unexpected(std::move(text.error())));
            return;
        }
        MarkdownOptions options;
        options.look = look;
        options.budget = kPoolBudget;
        // The pictures beside a file on the disk show; a plug-in's file has no folder here.
        if (request.host_path) options.folder = request.host_path->parent_path();
        std::unique_ptr<MarkdownDocument> document = build_markdown_document(*text, options);
        // Handed to the window's thread, which shows it.
        if (QCoreApplication* app = QCoreApplication::instance())
            document->moveToThread(app->thread());
        hand_back(std::move(document));
    });
}

}  // namespace

MarkdownView::MarkdownView(std::shared_ptr<platform::Opener> opener, MarkdownLook look)
    : opener_(std::move(opener)), look_(std::move(look)), pacer_(this) {
    setObjectName(QStringLiteral("preview-markdown-view"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // A new width lays the document out again from its start, with the scroll bars
    // following the part laid out so far: a bar that came and went with that part would
    // change the width again, and for ever.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pacer_.after_slice = [this](const QTextBlock& next) { return_to_anchor(next); };
    // The browser's own document shows nothing but an empty page: each loaded file brings
    // its own (see show_document).
    show_document(std::make_unique<MarkdownDocument>());
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && opener_)
            opener_->open_with_default_app(url.toString(QUrl::FullyEncoded).toStdString());
    });
}

MarkdownView::~MarkdownView() {
    if (reaper_) {
        // What was handed to it goes when its loop ends.
        reaper_->quit();
        reaper_->wait();
    }
}

void MarkdownView::discard(MarkdownDocument* document) {
    if (!document) return;
    // Below this many characters freeing takes well under a millisecond.
    constexpr int kFreedHere = 64 * 1024;
    if (document->characterCount() < kFreedHere) {
        delete document;
        return;
    }
    if (!reaper_) {
        reaper_ = std::make_unique<QThread>();
        reaper_->setObjectName(QStringLiteral("markdown-free"));
        reaper_->start(QThread::LowPriority);
    }
    document->setParent(nullptr);
    // Its layout's timers go with it and stop there.
    document->moveToThread(reaper_.get());
    document->deleteLater();
}

void MarkdownView::show_document(std::unique_ptr<MarkdownDocument> document) {
    pacer_.stop();
    anchor_.reset();
    MarkdownDocument* before = shown_;
    shown_ = document.release();
    // setDocument does not take ownership: the view's child goes with the view.
    shown_->setParent(this);
    shown_->prepare_for_view();
    setDocument(shown_);
    discard(before);
    pacer_.start(shown_);
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    const int width = shown_ ? int(shown_->textWidth()) : -1;
    QScrollBar* bar = verticalScrollBar();
    if (shown_ && event->size().width() != event->oldSize().width() && bar->value() > 0) {
        // Qt lays the document out again at once as far as the place shown, a whole long
        // document when that is its end: the view goes to the top for the resize, and back to
        // its place once the pacer has laid out as far as it.
        QAbstractTextDocumentLayout* layout = shown_->documentLayout();
        const QTextBlock top = first_visible_block(*shown_, *layout, bar->value());
        anchor_ = Anchor{top.position(), bar->value() - layout->blockBoundingRect(top).top()};
        bar->setValue(0);
    }
    QTextBrowser::resizeEvent(event);
    // A new width lays the document out again from the start.
    if (shown_ && int(shown_->textWidth()) != width) pacer_.start(shown_);
}

void MarkdownView::return_to_anchor(const QTextBlock& next) {
    if (!anchor_ || !shown_) return;
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() != 0) {
        // Scrolled meanwhile: the place given up.
        anchor_.reset();
        return;
    }
    const QTextBlock block = shown_->findBlock(anchor_->position);
    QAbstractTextDocumentLayout* layout = shown_->documentLayout();
    // Laid out as far as the anchor and a screen below it, or to the end.
    if (next.isValid()) {
        if (!block.isValid() || next.position() <= block.position()) return;
        const QRectF laid = layout->blockBoundingRect(next.previous());
        if (laid.bottom() < layout->blockBoundingRect(block).top() + viewport()->height()) return;
    }
    const int place = int(layout->blockBoundingRect(block).top() + anchor_->offset);
    anchor_.reset();
    bar->setValue(std::min(place, bar->maximum()));
}

void MarkdownView::show_markdown(std::string_view text) {
    show_document(build_markdown_document(text, look_));
}

int MarkdownView::resource_requests() const {
    return own_requests_ + (shown_ ? shown_->resource_requests() : 0);
}

void MarkdownView::paintEvent(QPaintEvent* event) {
    {
        // The grounds and bars go under the text, which the browser paints next.
        QPainter painter(viewport());
        const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
        painter.translate(-scroll);
        paint_markdown_decorations(painter, *document(), look_,
                                   QRectF(event->rect().translated(scroll)));
    }
    QTextBrowser::paintEvent(event);
}

QMimeData* MarkdownView::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(shown_text(textCursor()));
    return data;
}

QVariant MarkdownView::loadResource(int, const QUrl&) {
    // Remote images are never fetched, and local ones would be a disk read on the UI thread.
    ++own_requests_;
    return {};
}

MarkdownSessions::MarkdownSessions(MarkdownParts parts) : parts_(std::move(parts)) {
    if (!parts_.executor) parts_.executor = app::panel::qt_job_executor();
    if (!parts_.opener) parts_.opener = platform::gio_opener();
    for (PanelId side : {PanelId::Left, PanelId::Right}) {
        SideWidgets& w = sides_[index(side)];
        w.container = new QWidget;
        w.container->setObjectName(QStringLiteral("preview-markdown-body"));
        w.container->setAttribute(Qt::WA_StyledBackground);
        w.container->setStyleSheet(
            QStringLiteral("#preview-markdown-body { background: %1; }"
                           " QLabel#preview-markdown-message { color: %2; font-size: 12px; }"
                           " QTextBrowser { background: %1; color: %3; }")
                .arg(parts_.background, parts_.muted_foreground, parts_.foreground));
        auto* column = new QVBoxLayout(w.container);
        column->setContentsMargins(8, 8, 8, 8);
        QLabel* message = nullptr;
        w.message_page = preview_text::make_message(
            w.container, QStringLiteral("preview-markdown-message"), &message);
        w.message = message;
        column->addWidget(w.message_page);
        MarkdownSession& s = session(side);
        s.view = new MarkdownView(parts_.opener, parts_.look);
        column->addWidget(s.view);
        s.view->hide();
    }
}

MarkdownSessions::~MarkdownSessions() {
    for (SideWidgets& w : sides_) delete w.container.data();
}

void MarkdownSessions::bind(const preview::PreviewSource& source) {
    MarkdownSession& s = session(source.side);
    TextSource next = source.host_path
                          ? TextSource(preview_text::HostPathSource{*source.host_path})
                          : TextSource(preview_text::StreamSource{source.source_generation});
    const std::uint64_t tab = source.tab.tab_id();
    if (s.source && same_source(*s.source, next) &&
        (s.load_state.kind != Kind::Failed || s.failed_tab == tab))
        return;
    s.source = std::move(next);
    s.load_state = {Kind::Loading, {}};
    s.pending_content.reset();
    s.failed_tab.reset();
    s.bound_tab = tab;
    const std::uint64_t generation = ++s.load_generation;
    load_markdown(parts_.executor,
                  preview_text::PreviewTextRequest{source.host_path, source.file, generation,
                                                   source.side},
                  parts_.look, QPointer<QObject>(this),
                  [this](MarkdownOutcome outcome, PanelId side, std::uint64_t gen) {
                      apply_load_result(std::move(outcome), side, gen);
                  });
}

void MarkdownSessions::unbind(PanelId side) {
    session(side).source.reset();
}

void MarkdownSessions::apply_load_result(MarkdownOutcome outcome, PanelId side,
                                         std::uint64_t generation) {
    MarkdownSession& s = session(side);
    if (generation != s.load_generation) return;
    if (!outcome) {
        s.load_state = {Kind::Failed, std::move(outcome.error())};
        s.failed_tab = s.bound_tab;
    } else {
        s.pending_content = std::move(*outcome);
        s.load_state = {Kind::Ready, {}};
    }
    if (parts_.host_notify && *parts_.host_notify) (*parts_.host_notify)();
}

QWidget* MarkdownSessions::render_body(PanelId side) {
    MarkdownSession& s = session(side);
    SideWidgets& w = sides_[index(side)];
    if (s.pending_content) {
        s.view->show_document(std::move(s.pending_content));
        s.shown = true;
    }
    const bool failed = s.load_state.kind == Kind::Failed;
    const bool text = !failed && (s.load_state.kind == Kind::Ready || s.shown);
    if (!text)
        w.message->setText(failed ? QString::fromStdString(s.load_state.message)
                                  : QStringLiteral("…"));
    w.message_page->setVisible(!text);
    s.view->setVisible(text);
    return w.container;
}

MarkdownPreviewer::MarkdownPreviewer(MarkdownParts parts)
    : sessions_(std::make_unique<MarkdownSessions>(std::move(parts))) {}

MarkdownPreviewer::~MarkdownPreviewer() = default;

ui_model::preview::PreviewerSpec MarkdownPreviewer::spec() const {
    return ui_model::preview::markdown_previewer_spec(core::load_preview_policy().text_max_bytes);
}

void MarkdownPreviewer::bind(const preview::PreviewSource& source) {
    sessions_->bind(source);
}

void MarkdownPreviewer::unbind(PanelId side) {
    sessions_->unbind(side);
}

QWidget* MarkdownPreviewer::render_body(PanelId side) {
    return sessions_->render_body(side);
}

}  // namespace orvane::preview_markdown
