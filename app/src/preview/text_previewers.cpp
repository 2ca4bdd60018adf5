#include "orvane/app/preview/text_previewers.hpp"

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/preview/previews.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/preview_markdown/markdown_previewer.hpp"
#include "orvane/preview_text_widgets/text_previewer.hpp"

namespace orvane::app::previews {

namespace {

QString css(std::string_view key) {
    return theme::css_color(theme::current_theme().color(key));
}

}  // namespace

PreviewerEntry make_text_previewer(Orvane& root, std::shared_ptr<panel::JobExecutor> executor) {
    preview_text::TextParts parts;
    parts.executor = std::move(executor);
    parts.host_notify = host_notify(root);
    parts.icon = [](std::string_view name) {
        return QIcon(assets::icon_renderer().render(
            name, theme::current_theme().qcolor("muted.foreground"), QSize(16, 16)));
    };
    parts.background = css("background");
    parts.muted_foreground = css("muted.foreground");
    return PreviewerEntry::element(std::make_unique<preview_text::TextPreviewer>(std::move(parts)));
}

PreviewerEntry make_markdown_previewer(Orvane& root, std::shared_ptr<panel::JobExecutor> executor,
                                       std::shared_ptr<platform::Opener> opener) {
    preview_markdown::MarkdownParts parts;
    parts.executor = std::move(executor);
    parts.host_notify = host_notify(root);
    parts.opener = std::move(opener);
    parts.background = css("background");
    parts.foreground = css("foreground");
    parts.muted_foreground = css("muted.foreground");
    return PreviewerEntry::element(
        std::make_unique<preview_markdown::MarkdownPreviewer>(std::move(parts)));
}

}  // namespace orvane::app::previews
