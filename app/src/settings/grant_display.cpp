/*
 * Turns a grant declaration into what the settings show for it: a title, an icon, a summary of its
 * scope, an optional reason, a list of keywords and a finished widget. The grant holds one of four
 * alternatives in a variant, and the helpers choose their result by that alternative.
 * render_grant() and grant_keywords() are both put together from these helpers, so they use the
 * same wording. Nothing is kept between calls: language and theme are read at each call, so a
 * widget already made has to be built again to follow a change.
 */
#include "orvane/app/settings/grant_display.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "orvane/app/icon_renderer.hpp"
#include "orvane/app/theme.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::app::settings::grant_display {

namespace messages = i18n::messages;

namespace {

// Joins several lambdas into one object with all their call operators, so that std::visit picks
// the one for the held alternative. The visits here have no catch-all, so a new alternative does
// not compile until it is handled.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// True only when "*" is the single entry. A list of "*" and "a" does not count and is shown as "*,
// a".
bool is_wildcard(const std::vector<std::string>& list) {
    return list.size() == 1 && list.front() == "*";
}

// The separator goes before every entry but the first: "a" and "b" give "a, b", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (i ? ", " : "") + list[i];
    return out;
}

// The length is passed on because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

std::string grant_title(const GrantDeclaration& grant) {
    return std::visit(Overloaded{
                          [](const GrantDeclaration::Preopen&) { return messages::settings_plugins_grant_files(); },
                          [](const GrantDeclaration::Network&) { return messages::settings_plugins_grant_network(); },
                          [](const GrantDeclaration::Credential&) {
                              return messages::settings_plugins_grant_credentials();
                          },
                          [](const GrantDeclaration::HostExec&) { return messages::settings_plugins_grant_run(); },
                      },
                      grant.value);
}

// The icons must stand in the order in which the variant declares its alternatives. The compiler
// does not check this: a reordering there would silently swap icons, and a new alternative needs
// its own entry here.
std::string_view grant_icon(const GrantDeclaration& grant) {
    static constexpr std::string_view kIcons[] = {"file-outline.svg", "network.svg", "settings.svg",
                                                  "console.svg"};
    return kIcons[grant.value.index()];
}

// A suffix is added only when exactly one of the two rights is given. With both, or with neither,
// the path comes back unchanged.
std::string access_label(std::string_view path, bool read, bool write) {
    if (read && !write)
        return fmt::format("{} ({})", path, messages::settings_plugins_grant_access_read_only());
    if (write && !read)
        return fmt::format("{} ({})", path, messages::settings_plugins_grant_access_write_only());
    return std::string(path);
}

// Says in one line what the grant covers. A lone "*" becomes words for hosts, commands and paths,
// while credential keys are listed as they are. The result can be empty, for instance for an empty
// list, and render_grant() then leaves the label out.
std::string grant_summary(const GrantDeclaration& grant) {
    return std::visit(
        Overloaded{
            [](const GrantDeclaration::Network& g) {
                return is_wildcard(g.hosts) ? messages::settings_plugins_grant_network_any_host()
                                            : joined(g.hosts);
            },
            [](const GrantDeclaration::HostExec& g) {
                return is_wildcard(g.commands)
                           ? messages::settings_plugins_grant_run_any_command()
                           : joined(g.commands);
            },
            [](const GrantDeclaration::Credential& g) { return joined(g.keys); },
            [](const GrantDeclaration::Preopen& g) -> std::string {
                // For all paths the access words stand alone, as there is no single path to attach
                // them to.
                if (is_wildcard(g.paths)) {
                    if (g.read && g.write) return messages::settings_plugins_grant_access_full();
                    if (g.read) return messages::settings_plugins_grant_access_read_only();
                    if (g.write) return messages::settings_plugins_grant_access_write_only();
                    // Neither right is given, so the summary is empty. The bare braces need the
                    // return type that the lambda declares.
                    return {};
                }
                std::vector<std::string> labels;
                for (const std::string& path : g.paths)
                    labels.push_back(access_label(path, g.read, g.write));
                return joined(labels);
            },
        },
        grant.value);
}

// One generic lambda serves all alternatives, which works only while each has a reason member of
// the same type.
std::optional<std::string> grant_reason(const GrantDeclaration& grant) {
    return std::visit([](const auto& g) { return g.reason; }, grant.value);
}

// Each grant adds its summary and title, with the reason before them if there is one: three
// entries with a reason, two without.
std::vector<std::string> grant_keywords(std::span<const GrantDeclaration> grants) {
    std::vector<std::string> keywords;
    for (const GrantDeclaration& grant : grants) {
        if (auto reason = grant_reason(grant)) keywords.push_back(*reason);
        keywords.push_back(grant_summary(grant));
        keywords.push_back(grant_title(grant));
    }
    return keywords;
}

// The returned box belongs to the parent; without a parent, the caller has to take it over.
QWidget* render_grant(const GrantDeclaration& grant, QWidget* parent) {
    const theme::Theme& t = theme::current_theme();
    const QString muted = QStringLiteral("color: %1;").arg(theme::css_color(t.color("muted.foreground")));
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* icon = new QLabel(box);
    // Rendered for the screen's pixel ratio, so the icon stays sharp on a high-density display.
    icon->setPixmap(assets::icon_renderer().render(std::string(grant_icon(grant)),
                                                   t.qcolor("foreground"), QSize(14, 14),
                                                   box->devicePixelRatioF()));
    line->addWidget(icon);
    auto* title = new QLabel(qs(grant_title(grant)), box);
    title->setTextFormat(Qt::PlainText);
    QFont bold = theme::rem_font(0.875);
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    line->addWidget(title);
    const std::string summary = grant_summary(grant);
    if (!summary.empty()) {
        auto* text = new QLabel(qs(summary), box);
        // The summary can contain names from the grant itself. As plain text, any markup in them
        // is shown literally and not interpreted by the label.
        text->setTextFormat(Qt::PlainText);
        text->setFont(theme::rem_font(0.875));
        text->setStyleSheet(muted);
        text->setWordWrap(true);
        line->addWidget(text, 1);
    } else {
        // Takes up the free width in place of the summary, so the icon and title stay at the left.
        line->addStretch(1);
    }
    column->addLayout(line);

    if (auto reason = grant_reason(grant)) {
        auto* text = new QLabel(qs(*reason), box);
        text->setTextFormat(Qt::PlainText);
        text->setFont(theme::rem_font(0.75));
        text->setStyleSheet(muted);
        text->setWordWrap(true);
        // The indent is the icon's 14 plus the spacing of 8, which puts the reason under the
        // title.
        text->setContentsMargins(22, 0, 0, 0);
        column->addWidget(text);
    }
    return box;
}

}  // namespace orvane::app::settings::grant_display
