// The Markdown preview: a loaded file's text, whatever its bytes, is made into its document
// as the pool does, set into the side's view, and laid out and drawn as the preview pane
// would. Neither step may take long: the window's share must fit in a few frames and the
// pool's stay within the reader's budget, whatever the shape of the text.

#include <time.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <memory>

#include "fuzz_check.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "system_leaks.hpp"

using orvane::fuzz::check;
namespace md = orvane::preview_markdown;

namespace {

// Generous: the instrumented build runs several times slower than a release one.
constexpr double kPoolSeconds = 20;
constexpr double kWindowSeconds = 2;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

md::MarkdownSessions& sessions() {
    static std::unique_ptr<QApplication> app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_markdown";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
    // Kept for the whole run; links are never followed here, so nothing is opened.
    static md::MarkdownSessions* shared = [] {
        md::MarkdownParts parts;
        parts.opener = std::make_shared<orvane::platform::RecordingOpener>();
        return new md::MarkdownSessions(std::move(parts));
    }();
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    md::MarkdownSessions& s = sessions();
    md::MarkdownSession& side = s.session(md::PanelId::Left);

    const double pool_start = thread_seconds();
    auto document = md::build_markdown_document(orvane::fuzz::as_text(data, size), md::MarkdownLook{});
    check(thread_seconds() - pool_start < kPoolSeconds, "the document is built within the budget");

    const double window_start = thread_seconds();
    s.apply_load_result(std::move(document), md::PanelId::Left, side.load_generation);
    QWidget* body = s.render_body(md::PanelId::Left);
    check(body != nullptr && side.shown && !side.pending_content, "the text is shown");

    // Lay out and draw the document at the pane's width, as a paint would.
    QTextDocument* shown = side.view->document();
    shown->setTextWidth(320);
    const QSizeF laid_out = shown->size();
    check(laid_out.width() >= 0 && laid_out.height() >= 0, "the document lays out");
    QImage canvas(320, 240, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        shown->drawContents(&painter, QRectF(0, 0, 320, 240));
    }
    check(thread_seconds() - window_start < kWindowSeconds, "the window's share fits");
    return 0;
}
