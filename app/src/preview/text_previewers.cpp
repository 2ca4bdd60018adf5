/*
 * Builds the entries for the plain-text and markdown previewers: each maker fills a parts struct
 * with the shared executor, the host notifier and colours of the current theme, then moves it into
 * the new previewer. The CSS strings and the markdown look hold the theme as it is when the entry
 * is made. The text previewer's icon callback is the exception, as it asks for the theme at each
 * call.
 */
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
    // The theme is looked up inside the callback, so an icon drawn after a theme change takes the
    // new muted colour.
    parts.icon = [](std::string_view name) {
        return QIcon(assets::icon_renderer().render(
            name, theme::current_theme().qcolor("muted.foreground"), QSize(16, 16)));
    };
    parts.background = css("background");
    parts.muted_foreground = css("muted.foreground");
    return PreviewerEntry::element(std::make_unique<preview_text::TextPreviewer>(std::move(parts)));
}

preview_markdown::MarkdownLook markdown_look() {
    preview_markdown::MarkdownLook look;
    const theme::Theme& colours = theme::current_theme();
    look.foreground = colours.qcolor("foreground");
    look.muted_foreground = colours.qcolor("muted.foreground");
    look.border = colours.qcolor("border");
    look.code_background = colours.qcolor("secondary.background");
    look.table_head_background = colours.qcolor("table.head.background");
    // Half the muted text's strength: seen beside the quote, yet quieter than its text.
    QColor bar = colours.qcolor("muted.foreground");
    bar.setAlphaF(0.5f);
    look.quote_bar = bar;
    look.link = colours.qcolor("list.active.border");
    return look;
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
    // The look carries QColor values while the three fields above are CSS strings. Both take the
    // foreground and muted foreground from the same theme keys, so a key changed in one place must
    // be changed in the other.
    parts.look = markdown_look();
    return PreviewerEntry::element(
        std::make_unique<preview_markdown::MarkdownPreviewer>(std::move(parts)));
}

}  // namespace orvane::app::previews
