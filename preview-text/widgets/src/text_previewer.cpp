/*
 * Keeps an editing session for each side of the window and moves it between an active slot, a
 * spare slot and a map of parked sessions keyed by side and tab. Binding a source picks the
 * session and starts a read; the result waits as pending content until the body is next rendered,
 * which is when the editor receives it. Only sessions with unsaved edits are parked, so other tabs
 * reuse an editor. Load and save results come back through the executor and are matched by
 * generation, and by tab for saves. State changes end in a host notification, and the previewer
 * class at the end forwards to all this.
 */
#include "orvane/preview_text_widgets/text_previewer.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "orvane/core/settings/atomic_file.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/preview_text/language.hpp"

namespace orvane::preview_text {

namespace m = i18n::messages;
using Kind = TextLoadState::Kind;

namespace {

// The ids must match the strings that perform compares and active_commands returns. The two view
// toggles have no key in the third field.
constexpr preview::PreviewCommand kCommands[] = {
    {"text.begin_edit", "preview.edit", "enter"},
    {"text.cancel_edit", "preview.cancel", "escape"},
    {"text.save", "preview.save", "cmd-s"},
    {"text.toggle_wrap", "preview.wrap", std::nullopt},
    {"text.toggle_whitespace", "preview.whitespace", std::nullopt},
};

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Normalising keeps a trailing slash, so "a/b" and "a/b/" differ in the first test. The second
    // appends a slash to both and normalises again, which turns each into "a/b/". Nothing touches
    // the disk, so symbolic links are not resolved.
    return a.lexically_normal() == b.lexically_normal() ||
           std::filesystem::path(a.lexically_normal().string() + "/").lexically_normal() ==
               std::filesystem::path(b.lexically_normal().string() + "/").lexically_normal();
}

bool same_source(const TextSource& a, const TextSource& b) {
    if (const auto* pa = std::get_if<HostPathSource>(&a)) {
        const auto* pb = std::get_if<HostPathSource>(&b);
        return pb && same_path(pa->path, pb->path);
    }
    // Streams have no path to compare, so two of them are the same source only when their
    // generations match. A path never equals a stream.
    const auto* pb = std::get_if<StreamSource>(&b);
    return pb && std::get<StreamSource>(a).generation == pb->generation;
}

// Settings that are not an object, lack the key or hold another type give the fallback: a stored
// "soft_wrap" of "yes" yields true, the default passed for it. The type test matters because
// get<bool> throws on a non-boolean.
bool flag_or(const nlohmann::ordered_json& stored, const char* key, bool fallback) {
    if (!stored.is_object()) return fallback;
    const auto it = stored.find(key);
    return it != stored.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

PanelText::PanelText(std::shared_ptr<app::panel::JobExecutor> executor)
    : editor(new CodeEditor(std::move(executor))) {
    editor->set_content(QString(), "text");
    editor->hide();
}

PanelText::~PanelText() {
    // The editor is deleted here even while it sits in a side's container; Qt then removes it from
    // its parent, so the container does not delete it a second time.
    delete editor.data();
}

// ---- Construction

TextSessions::TextSessions(TextParts parts) : parts_(std::move(parts)) {
    // This has to come before the first new_session, which hands the executor to each editor.
    if (!parts_.executor) parts_.executor = app::panel::qt_job_executor();
    const nlohmann::ordered_json stored = core::load_previewer_settings("text");
    soft_wrap_ = flag_or(stored, "soft_wrap", true);
    show_whitespaces_ = flag_or(stored, "show_whitespaces", false);
    for (PanelId side : {PanelId::Left, PanelId::Right}) {
        active_[index(side)] = new_session();
        // The spare lets park_active fill the active slot at once when a modified session has to
        // step aside.
        spares_[index(side)] = new_session();
        apply_view_settings(active(side));

        SideWidgets& w = sides_[index(side)];
        // Containers, buttons and the status label are created without a parent and lent to the
        // host, so the destructor deletes them itself. The message page is a child of the
        // container and goes with it.
        w.container = new QWidget;
        w.container->setObjectName(QStringLiteral("preview-text-body"));
        w.container->setAttribute(Qt::WA_StyledBackground);
        w.container->setStyleSheet(
            QStringLiteral("#preview-text-body { background: %1; }"
                           " QLabel#preview-text-message { color: %2; font-size: 12px; }")
                .arg(parts_.background, parts_.muted_foreground));
        auto* column = new QVBoxLayout(w.container);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        QLabel* message = nullptr;
        w.message_page = make_message(w.container, QStringLiteral("preview-text-message"), &message);
        w.message = message;
        w.message->setText(QStringLiteral("…"));
        column->addWidget(w.message_page);

        w.wrap = toolbar_button("preview-text-wrap", "wordwrap.svg", m::preview_wrap());
        w.wrap->setCheckable(true);
        // Wrap and whitespace are shared by both sides, so these two handlers capture no side,
        // unlike cancel, save and edit.
        connect(w.wrap, &QToolButton::clicked, this, [this] {
            toggle_view_setting(ViewSetting::SoftWrap);
        });
        w.whitespace =
            toolbar_button("preview-text-whitespace", "paragraph.svg", m::preview_whitespace());
        w.whitespace->setCheckable(true);
        connect(w.whitespace, &QToolButton::clicked, this, [this] {
            toggle_view_setting(ViewSetting::Whitespace);
        });
        w.cancel = toolbar_button("preview-text-cancel", "undo.svg", m::action_text_preview_cancel());
        connect(w.cancel, &QToolButton::clicked, this, [this, side] { cancel_edit(side); });
        w.save = toolbar_button("preview-text-save", "save.svg", m::action_text_preview_save());
        connect(w.save, &QToolButton::clicked, this, [this, side] { save(side); });
        w.edit = toolbar_button("preview-text-edit", "edit.svg", m::action_text_preview_edit());
        connect(w.edit, &QToolButton::clicked, this, [this, side] { begin_edit(side); });
        w.status = new QLabel;
        w.status->setObjectName(QStringLiteral("preview-text-status"));
        w.status->setTextFormat(Qt::PlainText);
        w.status->setStyleSheet(QStringLiteral("color: #f14c4c; font-size: 12px;"));
    }
}

TextSessions::~TextSessions() {
    // Sessions go before the containers, so each one deletes its own editor while the parent
    // widget still exists.
    for (auto& session : active_) session.reset();
    for (auto& session : spares_) session.reset();
    parked_.clear();
    for (SideWidgets& w : sides_)
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 w.container, w.wrap, w.whitespace, w.cancel, w.save, w.edit, w.status})
            delete widget;
}

QToolButton* TextSessions::toolbar_button(const char* id, const char* icon,
                                          const std::string& tooltip) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(id));
    button->setFixedSize(32, 32);
    // Without a focus policy, a click on a button leaves the keyboard focus where it was, for
    // instance in the editor being typed into.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setToolTip(QString::fromStdString(tooltip));
    if (parts_.icon) button->setIcon(parts_.icon(icon));
    button->hide();
    return button;
}

std::unique_ptr<PanelText> TextSessions::new_session() {
    return std::make_unique<PanelText>(parts_.executor);
}

PanelText* TextSessions::parked(PanelId side, std::uint64_t tab) {
    const auto it = parked_.find({int(index(side)), tab});
    return it == parked_.end() ? nullptr : it->second.get();
}

PanelText* TextSessions::find_session(PanelId side, std::uint64_t tab) {
    PanelText& a = active(side);
    // An active session without a tab never matches, since an empty optional is unequal to any
    // value. Looking at parked sessions too lets a save finish after the user has moved to another
    // tab.
    if (a.tab == tab) return &a;
    return parked(side, tab);
}

void TextSessions::notify() {
    // Both the pointer and the callable it points to may be empty.
    if (parts_.host_notify && *parts_.host_notify) (*parts_.host_notify)();
}

void TextSessions::apply_view_settings(PanelText& session) const {
    session.editor->apply_view_settings(soft_wrap_, show_whitespaces_);
}

// ---- Binding

void TextSessions::bind(const preview::PreviewSource& source) {
    const PanelId side = source.side;
    const std::size_t i = index(side);
    const std::string language = language_for_file_name(source.path);
    const std::uint64_t tab = source.tab.tab_id();
    if (!spares_[i]) spares_[i] = new_session();

    if (active_[i]->tab == tab) {
        active_[i]->tab_ref = source.tab;
    } else if (auto it = parked_.find({int(i), tab}); it == parked_.end()) {
        // The tab has no session yet. An unmodified active session is simply taken over for it; a
        // modified one is parked first, and the spare that replaces it takes the tab.
        if (active_[i]->modified) park_active(side);
        active_[i]->tab_ref = source.tab;
        active_[i]->tab = tab;
    } else {
        // The session is taken out of the map before park_active inserts into it, so the iterator
        // is not used after the map changes.
        std::unique_ptr<PanelText> restored = std::move(it->second);
        parked_.erase(it);
        if (active_[i]->modified) park_active(side);
        restored->tab_ref = source.tab;
        std::unique_ptr<PanelText> replaced = std::exchange(active_[i], std::move(restored));
        // The spare is missing only if park_active has just used it; the replaced session is then
        // that same spare, and goes back. Otherwise the replaced session is an unmodified one and
        // is destroyed at the end of this block.
        if (!spares_[i]) {
            reset_in_place(*replaced);
            spares_[i] = std::move(replaced);
        }
    }

    PanelText& s = *active_[i];
    // A stream has no path to write to, so it cannot be edited whatever the source says.
    s.editable = source.editable && source.host_path.has_value();
    s.tab = tab;
    if (s.modified) return;  // unsaved edits stay, whatever the source names now

    TextSource next = source.host_path ? TextSource(HostPathSource{*source.host_path})
                                       : TextSource(StreamSource{source.source_generation});
    // A failed load is not repeated while the same tab is bound again, which would otherwise retry
    // on each bind. Another tab naming the same source does try again.
    if (s.loaded && same_source(s.loaded->first, next) && s.loaded->second == language &&
        (s.load_state.kind != Kind::Failed || s.failed_tab == tab))
        return;

    s.loaded = std::pair(std::move(next), language);
    s.save_path = source.host_path;
    s.load_state = {Kind::Loading, {}};
    s.pending_content.reset();
    s.failed_tab.reset();
    s.save_error.reset();
    // Raising the number makes earlier reads stale: if read 4 is still running when this becomes
    // 5, apply_load_result sees 4 and drops it.
    const std::uint64_t generation = ++s.load_generation;
    s.editing = false;
    s.modified = false;
    s.watched = false;
    // The handler is removed along with the edit mode, so changes to the editor's text during the
    // load are not counted as edits.
    s.editor->on_edited = nullptr;
    s.editor->set_editable(false);
    load_preview_text(parts_.executor,
                      PreviewTextRequest{source.host_path, source.file, generation, side},
                      QPointer<QObject>(this),
                      [this](TextOutcome outcome, PanelId at, std::uint64_t gen) {
                          apply_load_result(std::move(outcome), at, gen);
                      });
}

void TextSessions::park_active(PanelId side) {
    const std::size_t i = index(side);
    // A spare first, so a modified session is parked, never reset.
    if (!spares_[i]) spares_[i] = new_session();
    std::unique_ptr<PanelText> parked = std::exchange(active_[i], std::move(spares_[i]));
    // A tab must be set here. The callers park sessions marked modified, and that mark is made
    // only on a session found by its tab id.
    const std::uint64_t tab = *parked->tab;
    // The editor may still be a child of the container; hiding it keeps it off the screen until
    // show_editor detaches it.
    parked->editor->hide();
    parked_[{int(i), tab}] = std::move(parked);
}

// Frees a session for reuse without destroying its editor. Clearing the loaded source forces the
// next bind to read again. The generation stays as it is, so a read still running can deliver its
// text, but render_body discards it while no source is set.
void TextSessions::reset_in_place(PanelText& s) {
    s.loaded.reset();
    s.editable = false;
    s.tab.reset();
    s.tab_ref.reset();
    s.editing = false;
    s.modified = false;
    s.watched = false;
    s.save_error.reset();
    s.editor->on_edited = nullptr;
    s.editor->set_editable(false);
}

void TextSessions::release_side(PanelId side) {
    PanelText& a = active(side);
    // Unsaved edits outlive the unbinding: the session waits in the map until bind restores it or
    // retain_tabs finds its tab gone.
    if (a.modified && a.tab)
        park_active(side);
    else
        reset_in_place(a);
}

// Drops sessions whose tabs are closed, including any unsaved edits in them. For side index 0 and
// kept ids 3 and 5, the entry (0, 4) is erased while (1, 4) stays, as it belongs to the other
// side.
void TextSessions::retain_tabs(PanelId side, std::span<const std::uint64_t> tab_ids) {
    const int i = int(index(side));
    const auto kept = [&](std::uint64_t tab) {
        return std::find(tab_ids.begin(), tab_ids.end(), tab) != tab_ids.end();
    };
    std::erase_if(parked_, [&](const auto& entry) {
        return entry.first.first == i && !kept(entry.first.second);
    });
    PanelText& a = active(side);
    if (a.tab && !kept(*a.tab)) reset_in_place(a);
}

void TextSessions::apply_load_result(TextOutcome outcome, PanelId side, std::uint64_t generation) {
    PanelText& s = active(side);
    if (generation != s.load_generation) return;
    if (!outcome) {
        s.load_state = {Kind::Failed, std::move(outcome.error())};
        s.failed_tab = s.tab;
    } else {
        // The text is only stored here. The editor is not touched until render_body takes it, so
        // Ready can be set while the old text is still in the editor.
        s.pending_content = std::move(*outcome);
        s.load_state = {Kind::Ready, {}};
    }
    notify();
}

// ---- The body

void TextSessions::show_editor(PanelId side) {
    SideWidgets& w = sides_[index(side)];
    CodeEditor* editor = active(side).editor;
    // At most one editor stays in the container. Others are detached rather than deleted because
    // their sessions, parked or spare, still own them.
    for (CodeEditor* other : w.container->findChildren<CodeEditor*>(Qt::FindDirectChildrenOnly)) {
        if (other == editor) continue;
        other->hide();
        w.container->layout()->removeWidget(other);
        other->setParent(nullptr);
    }
    if (editor->parentWidget() != w.container) {
        editor->setParent(w.container);
        w.container->layout()->addWidget(editor);
    }
}

QWidget* TextSessions::render_body(PanelId side) {
    PanelText& s = active(side);
    SideWidgets& w = sides_[index(side)];
    if (s.pending_content) {
        // Moved out and cleared at once, so a loaded text is put into the editor one time and
        // later renders leave the editor's content alone.
        std::string content = std::move(*s.pending_content);
        s.pending_content.reset();
        if (s.loaded) {
            // The split lines are kept next to the editor because save passes them to
            // restore_breaks together with the edited lines.
            s.file_lines = split_lines(content);
            s.editor->set_editable(false);
            s.editor->set_content(QString::fromStdString(editor_text(s.file_lines)),
                                  s.loaded->second);
            // Read back from the editor instead of taken from the file, since later comparisons
            // use raw_text too. Any change the editor makes on the way in then does not look like
            // an edit.
            s.baseline = s.editor->raw_text();
            s.shown = true;
            s.editing = false;
            s.modified = false;
            s.watched = false;
            s.editor->on_edited = nullptr;
            apply_view_settings(s);
        }
    }
    show_editor(side);
    const bool failed = s.load_state.kind == Kind::Failed;
    // During a reload, text shown earlier stays visible in place of the "…" page. A failure hides
    // the editor even if it has shown text before.
    const bool text = !failed && (s.load_state.kind == Kind::Ready || s.shown);
    if (!text) w.message->setText(failed ? QString::fromStdString(s.load_state.message)
                                         : QStringLiteral("…"));
    w.message_page->setVisible(!text);
    s.editor->setVisible(text);
    return w.container;
}

// ---- Editing

void TextSessions::watch_editor(PanelId side, PanelText& s) {
    s.watched = true;
    s.watched_tab = s.tab;
    // The handler keeps the tab id, not the session's address, because the session may move
    // between the active slot and the map or be destroyed. track_modification looks it up anew
    // each time.
    const std::optional<std::uint64_t> tab = s.tab;
    s.editor->on_edited = [this, side, tab] { track_modification(side, tab); };
}

void TextSessions::track_modification(PanelId side, std::optional<std::uint64_t> tab) {
    if (!tab) return;
    PanelText* s = find_session(side, *tab);
    if (!s || !s->watched) return;
    // Comparing the whole text means that undoing back to the baseline clears the mark again.
    const bool modified = s->editor->raw_text() != s->baseline;
    // The host hears only of changes of state: ten typed characters give one notification, at the
    // first.
    if (modified == s->modified) return;
    s->modified = modified;
    if (s->tab_ref) s->tab_ref->set_modified(modified);
    notify();
}

void TextSessions::begin_edit(PanelId side) {
    PanelText& s = active(side);
    if (s.editing || !s.editable) return;
    // This text is what cancel_edit restores and what each edit is compared with, so it is taken
    // before the editor accepts input.
    s.baseline = s.editor->raw_text();
    s.editing = true;
    s.modified = false;
    s.save_error.reset();
    s.editor->set_editable(true);
    watch_editor(side, s);
    s.editor->setFocus(Qt::OtherFocusReason);
    notify();
}

void TextSessions::cancel_edit(PanelId side) {
    PanelText& s = active(side);
    if (!s.editing) return;
    // Remembered before the flag is cleared, so that the tab's mark is reset only if it had been
    // set.
    const bool was_modified = s.modified;
    s.editing = false;
    s.modified = false;
    s.watched = false;
    s.save_error.reset();
    // Must precede set_content, so that putting the old text back is not tracked as another edit.
    s.editor->on_edited = nullptr;
    if (was_modified && s.tab_ref) s.tab_ref->set_modified(false);
    s.editor->set_editable(false);
    // After a successful save the baseline is the written text, so a later cancel returns to that
    // and not to what was first loaded.
    s.editor->set_content(s.baseline, s.loaded ? s.loaded->second : std::string("text"));
    apply_view_settings(s);
    notify();
}

void TextSessions::save(PanelId side) {
    PanelText& s = active(side);
    // Needs unsaved changes, a path and a tab, and refuses a second save while one is running.
    if (!s.modified || !s.save_path || s.saving || !s.tab) return;
    s.saving = true;
    s.save_error.reset();
    const std::uint64_t tab = *s.tab;
    const std::uint64_t generation = s.load_generation;
    QPointer<QObject> self(this);
    auto executor = parts_.executor;
    // Everything the write needs is copied now, on the calling thread, so the worker never reads
    // the session or the editor while typing goes on.
    executor->run_blocking([executor, self, side, tab, generation, path = *s.save_path,
                            loaded = s.file_lines, lines = s.editor->lines(),
                            raw = s.editor->raw_text()] {
        const std::string bytes = restore_breaks(loaded, lines);
        auto written = core::write_file_atomically(path, bytes, core::InPlace::WhenNeeded);
        // The written bytes are split again so that the next save starts from the lines now in the
        // file. A failed write carries its message instead.
        auto result = std::make_shared<std::expected<TextLines, std::string>>(
            written ? std::expected<TextLines, std::string>(split_lines(bytes))
                    : std::unexpected(m::preview_export_failed(written.error().message())));
        // The raw text travels with the result because the editor may hold something newer by the
        // time it arrives.
        executor->post(self, [self, side, tab, generation, raw, result] {
            static_cast<TextSessions*>(self.data())
                ->apply_save_result(side, tab, generation, raw, std::move(*result));
        });
    });
    notify();
}

void TextSessions::apply_save_result(PanelId side, std::uint64_t tab, std::uint64_t generation,
                                     QString written_raw,
                                     std::expected<TextLines, std::string> result) {
    PanelText* s = find_session(side, tab);
    if (!s || s->load_generation != generation) return;
    s->saving = false;
    if (!result) {
        // The edits, the edit mode and the tab's mark stay; the reason shows until the next
        // save, cancel or load.
        s->save_error = std::move(result.error());
    } else {
        s->file_lines = std::move(*result);
        s->baseline = std::move(written_raw);
        // Typing may have gone on while the file was written.
        const bool modified = s->editing && s->editor->raw_text() != s->baseline;
        s->modified = modified;
        if (s->tab_ref) s->tab_ref->set_modified(modified);
    }
    notify();
}

void TextSessions::toggle_view_setting(ViewSetting setting) {
    if (setting == ViewSetting::SoftWrap)
        soft_wrap_ = !soft_wrap_;
    else
        show_whitespaces_ = !show_whitespaces_;
    // Both values are written each time, so toggling one keeps the other in the stored object.
    nlohmann::ordered_json stored = nlohmann::ordered_json::object();
    stored["soft_wrap"] = soft_wrap_;
    stored["show_whitespaces"] = show_whitespaces_;
    // Stored off the UI thread; a failure is not reported, the setting holds for this run.
    parts_.executor->run_blocking([stored] { (void)core::save_previewer_settings("text", stored); });
    for (PanelId side : {PanelId::Left, PanelId::Right}) apply_view_settings(active(side));
    notify();
}

// An unknown id is ignored. The edit commands check the session's state themselves, so one that
// arrives at the wrong moment does nothing.
void TextSessions::perform(PanelId side, std::string_view command_id) {
    if (command_id == "text.save")
        save(side);
    else if (command_id == "text.begin_edit")
        begin_edit(side);
    else if (command_id == "text.cancel_edit")
        cancel_edit(side);
    else if (command_id == "text.toggle_wrap")
        toggle_view_setting(ViewSetting::SoftWrap);
    else if (command_id == "text.toggle_whitespace")
        toggle_view_setting(ViewSetting::Whitespace);
}

std::vector<std::string> TextSessions::active_commands(PanelId side) const {
    const PanelText& s = active(side);
    // Save is listed even before anything has changed; save itself then returns early.
    if (s.editing) return {"text.cancel_edit", "text.save"};
    // Editing is offered only once render_body has taken the pending text. Before that the editor
    // still holds the previous content, which begin_edit would take as its baseline.
    if (s.load_state.kind == Kind::Ready && s.loaded && !s.pending_content && s.editable)
        return {"text.begin_edit"};
    return {};
}

preview::StatusBar TextSessions::render_toolbar(PanelId side) {
    const PanelText& s = active(side);
    SideWidgets& w = sides_[index(side)];
    preview::StatusBar bar;
    // No buttons for a failed load or a first load in progress. A reload over text already shown
    // keeps them.
    if (s.load_state.kind == Kind::Failed || (s.load_state.kind == Kind::Loading && !s.shown))
        return bar;
    // Set on each render because a click on one side changes the state for both. setChecked does
    // not emit clicked, so this cannot start another toggle.
    w.wrap->setChecked(soft_wrap_);
    w.whitespace->setChecked(show_whitespaces_);
    const auto item = [](QWidget* widget) { return QPointer<QWidget>(widget); };
    bar.toolbar_start = {item(w.wrap), item(w.whitespace)};
    if (s.editable) {
        if (s.editing) {
            w.save->setEnabled(s.modified && !s.saving);
            bar.toolbar_end = {item(w.cancel), item(w.save)};
        } else {
            bar.toolbar_end = {item(w.edit)};
        }
    }
    if (s.save_error) {
        w.status->setText(QString::fromStdString(*s.save_error));
        bar.status_start = {item(w.status)};
    }
    return bar;
}

// ---- The previewer

TextPreviewer::TextPreviewer(TextParts parts)
    : sessions_(std::make_unique<TextSessions>(std::move(parts))) {}

TextPreviewer::~TextPreviewer() = default;

ui_model::preview::PreviewerSpec TextPreviewer::spec() const {
    // The same limit that read_preview_text passes to its readers.
    return ui_model::preview::text_previewer_spec(core::load_preview_policy().text_max_bytes);
}

std::span<const preview::PreviewCommand> TextPreviewer::commands() const {
    // The array has static storage, so the returned span stays valid.
    return kCommands;
}

std::vector<std::string> TextPreviewer::active_commands(PanelId side) const {
    return sessions_->active_commands(side);
}

bool TextPreviewer::captures_tab(PanelId side) const {
    // True from begin_edit until the edit is cancelled or the session is reset, reloaded or
    // replaced; a successful save does not end it.
    return sessions_->active(side).editing;
}

bool TextPreviewer::holds_focus(PanelId side) const {
    return preview::handle_holds_focus(sessions_->container(side));
}

std::vector<QPointer<QWidget>> TextPreviewer::focus_handles() const {
    return {sessions_->container(PanelId::Left), sessions_->container(PanelId::Right)};
}

void TextPreviewer::bind(const preview::PreviewSource& source) {
    sessions_->bind(source);
}

void TextPreviewer::unbind(PanelId side) {
    sessions_->release_side(side);
}

void TextPreviewer::retain_tabs(PanelId side, std::span<const std::uint64_t> tab_ids) {
    sessions_->retain_tabs(side, tab_ids);
}

preview::StatusBar TextPreviewer::status_bar(PanelId side) {
    return sessions_->render_toolbar(side);
}

void TextPreviewer::perform(PanelId side, std::string_view command_id) {
    sessions_->perform(side, command_id);
}

QWidget* TextPreviewer::render_body(PanelId side) {
    return sessions_->render_body(side);
}

}  // namespace orvane::preview_text
