#pragma once

// The text previewer (id "text"): a file shown in a code editor, coloured for the language
// its name gives, with soft wrap and visible whitespace as stored toggles, and editing with
// lossless saves for a local file.
//
// State is per preview tab: each side shows one active session (`PanelText`) and keeps a
// spare ready; a session with unsaved edits whose tab is not shown is parked under (side,
// tab) and comes back with its edits and edit mode. The editors live in one long-lived
// container per side (the side's focus handle), which holds the active session's editor.
//
// Reads and saves run on the executor's pool; outcomes come back with the load generation
// (or the session's tab) they started with and are dropped when stale. A save writes the
// file atomically with its own line breaks, byte-order mark and unchanged lines.
//
// UI thread only.

#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/preview_text/text_lines.hpp"
#include "orvane/preview_text_widgets/code_editor.hpp"
#include "orvane/preview_text_widgets/load_text.hpp"
#include "orvane/preview_widgets/previewer.hpp"

namespace orvane::preview_text {

// What a session was loaded from: a host path, or the generation of a mount's file.
struct HostPathSource {
    std::filesystem::path path;
};
struct StreamSource {
    std::uint64_t generation = 0;
};
using TextSource = std::variant<HostPathSource, StreamSource>;

struct TextLoadState {
    enum class Kind { Ready, Loading, Failed };
    Kind kind = Kind::Ready;
    std::string message;  // Failed
};

// One session: an editor and what it shows.
struct PanelText {
    explicit PanelText(std::shared_ptr<app::panel::JobExecutor> executor);
    ~PanelText();
    PanelText(const PanelText&) = delete;
    PanelText& operator=(const PanelText&) = delete;

    std::optional<std::uint64_t> tab;
    // The editor's raw text when it was last loaded, saved or when editing began.
    QString baseline;
    std::optional<std::filesystem::path> save_path;
    std::optional<std::string> pending_content;
    std::optional<std::pair<TextSource, std::string>> loaded;
    TextLoadState load_state;
    // The file's lines and breaks as last loaded or saved: what a save restores.
    TextLines file_lines;
    QPointer<CodeEditor> editor;  // owned; Qt may delete it first with its window
    std::uint64_t load_generation = 0;
    // The tab a failed load failed in: binding that tab again does not retry at each pass.
    std::optional<std::uint64_t> failed_tab;
    std::optional<ui_model::host::TabRef> tab_ref;
    bool shown = false;
    bool editing = false;
    bool modified = false;
    bool editable = false;
    // A save runs on the pool; its failure message shows in the status row.
    bool saving = false;
    std::optional<std::string> save_error;
    // Edits are tracked only while watched (edit mode); the tab it started with.
    bool watched = false;
    std::optional<std::uint64_t> watched_tab;
};

struct TextParts {
    std::shared_ptr<app::panel::JobExecutor> executor;  // null: Qt's pool
    // Redraws the pane (the root's sync pass); may be null.
    std::shared_ptr<const std::function<void()>> host_notify;
    // The toolbar icon of a name ("wordwrap.svg"); null: no icons.
    std::function<QIcon(std::string_view name)> icon;
    // The body's background and the message's text colour (CSS colours).
    QString background = QStringLiteral("#1e1e1e");
    QString muted_foreground = QStringLiteral("#8c8c8c");
};

enum class ViewSetting { SoftWrap, Whitespace };

class TextSessions final : public QObject {
  public:
    explicit TextSessions(TextParts parts);
    ~TextSessions() override;

    // ---- Sessions
    PanelText& active(PanelId side) { return *active_[index(side)]; }
    const PanelText& active(PanelId side) const { return *active_[index(side)]; }
    PanelText* spare(PanelId side) { return spares_[index(side)].get(); }
    PanelText* parked(PanelId side, std::uint64_t tab);
    std::size_t parked_count() const { return parked_.size(); }
    PanelText* find_session(PanelId side, std::uint64_t tab);
    bool soft_wrap() const { return soft_wrap_; }
    bool show_whitespaces() const { return show_whitespaces_; }

    // ---- The previewer's operations
    void bind(const preview::PreviewSource& source);
    void release_side(PanelId side);
    void retain_tabs(PanelId side, std::span<const std::uint64_t> tab_ids);
    void apply_load_result(TextOutcome outcome, PanelId side, std::uint64_t generation);
    QWidget* render_body(PanelId side);
    QWidget* container(PanelId side) const { return sides_[index(side)].container; }

    // ---- Editing
    void begin_edit(PanelId side);
    void cancel_edit(PanelId side);
    void save(PanelId side);
    void toggle_view_setting(ViewSetting setting);
    void perform(PanelId side, std::string_view command_id);
    std::vector<std::string> active_commands(PanelId side) const;
    preview::StatusBar render_toolbar(PanelId side);

  private:
    struct SideWidgets {
        QPointer<QWidget> container;
        QPointer<QWidget> message_page;
        QPointer<QLabel> message;
        QPointer<QToolButton> wrap;
        QPointer<QToolButton> whitespace;
        QPointer<QToolButton> cancel;
        QPointer<QToolButton> save;
        QPointer<QToolButton> edit;
        QPointer<QLabel> status;
    };
    static std::size_t index(PanelId side) { return side == PanelId::Right; }

    std::unique_ptr<PanelText> new_session();
    void park_active(PanelId side);
    void reset_in_place(PanelText& session);
    void watch_editor(PanelId side, PanelText& session);
    void track_modification(PanelId side, std::optional<std::uint64_t> tab);
    void apply_view_settings(PanelText& session) const;
    void apply_save_result(PanelId side, std::uint64_t tab, std::uint64_t load_generation,
                           QString written_raw, std::expected<TextLines, std::string> result);
    void show_editor(PanelId side);
    void notify();
    QToolButton* toolbar_button(const char* id, const char* icon, const std::string& tooltip);

    TextParts parts_;
    std::array<std::unique_ptr<PanelText>, 2> active_;
    std::array<std::unique_ptr<PanelText>, 2> spares_;
    std::map<std::pair<int, std::uint64_t>, std::unique_ptr<PanelText>> parked_;
    std::array<SideWidgets, 2> sides_;
    bool soft_wrap_ = true;
    bool show_whitespaces_ = false;
};

class TextPreviewer final : public preview::ElementPreviewer {
  public:
    explicit TextPreviewer(TextParts parts = {});
    ~TextPreviewer() override;

    ui_model::preview::PreviewerSpec spec() const override;
    std::span<const preview::PreviewCommand> commands() const override;
    std::vector<std::string> active_commands(PanelId side) const override;
    bool captures_tab(PanelId side) const override;
    bool holds_focus(PanelId side) const override;
    std::vector<QPointer<QWidget>> focus_handles() const override;
    void bind(const preview::PreviewSource& source) override;
    void unbind(PanelId side) override;
    void retain_tabs(PanelId side, std::span<const std::uint64_t> tab_ids) override;
    preview::StatusBar status_bar(PanelId side) override;
    void perform(PanelId side, std::string_view command_id) override;
    QWidget* render_body(PanelId side) override;

    TextSessions& sessions() { return *sessions_; }

  private:
    std::unique_ptr<TextSessions> sessions_;
};

}  // namespace orvane::preview_text
