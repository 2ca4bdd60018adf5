#pragma once

// Previewers that count what the host asks of them: a full one with a command table, a
// status bar and a body, a minimal one with only spec, bind, unbind and its body, and a
// native one with a view. Each call is appended to a shared log as "<name>.<op>(<args>)".
// UI thread only.

#include <QLabel>
#include <QPointer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "orvane/preview_widgets/previewer.hpp"

namespace orvane::app::previews::testing {

using preview::PanelId;
using Log = std::vector<std::string>;

inline std::string side_text(PanelId side) {
    return side == PanelId::Left ? "L" : "R";
}

// A source for a side, with a tab handle that does nothing.
inline preview::PreviewSource make_source(PanelId side, std::string path,
                                          std::optional<std::filesystem::path> host_path) {
    return preview::PreviewSource{
        .path = std::move(path),
        .host_path = std::move(host_path),
        .source_generation = 0,
        .tab = ui_model::host::TabRef([](bool) {}, [](std::string) {},
                                      [](std::optional<std::string>) {}, [] {}, 1),
        .file = nullptr,
        .side = side,
        .editable = false,
    };
}

// Matches no entry (files only and directories only), so it is chosen only by hand.
inline ui_model::preview::PreviewerSpec spec_with_id(std::string_view id) {
    ui_model::preview::PreviewerSpec spec;
    spec.id = id;
    spec.name_key = "preview.viewer_editor";
    spec.rules = {ui_model::preview::rule::FilesOnly{}, ui_model::preview::rule::DirectoriesOnly{}};
    return spec;
}

// Only what every previewer must have.
class MinimalPreviewer : public preview::ElementPreviewer {
  public:
    MinimalPreviewer(std::string_view id, std::string name, std::shared_ptr<Log> log)
        : id_(id), name_(std::move(name)), log_(std::move(log)) {}
    ~MinimalPreviewer() override {
        for (auto& body : bodies_) delete body.data();
    }

    ui_model::preview::PreviewerSpec spec() const override { return spec_with_id(id_); }
    void bind(const preview::PreviewSource& source) override {
        log_->push_back(name_ + ".bind(" + side_text(source.side) + "," + source.path + ")");
        last_source.emplace(source);
    }
    void unbind(PanelId side) override { log_->push_back(name_ + ".unbind(" + side_text(side) + ")"); }
    QWidget* render_body(PanelId side) override {
        auto& body = bodies_[static_cast<std::size_t>(side)];
        if (!body) {
            auto* label = new QLabel(QString::fromStdString(name_ + " body"));
            label->setObjectName(QString::fromStdString(name_ + "-body-" + side_text(side)));
            body = label;
        }
        return body;
    }

    std::optional<preview::PreviewSource> last_source;

  protected:
    std::string_view id_;
    std::string name_;
    std::shared_ptr<Log> log_;
    std::array<QPointer<QWidget>, 2> bodies_;
};

// Every operation, with a command table of three rows: two on "enter", one on "cmd-s".
class FullPreviewer final : public MinimalPreviewer {
  public:
    using MinimalPreviewer::MinimalPreviewer;
    ~FullPreviewer() override {
        for (auto& item : items_) delete item.data();
    }

    static constexpr preview::PreviewCommand kCommands[] = {
        {"text.begin_edit", "preview.edit", "enter"},
        {"text.other_enter", "preview.other", "enter"},
        {"text.save", "preview.save", "cmd-s"},
        {"text.toggle_wrap", "preview.wrap", std::nullopt},
    };

    std::vector<std::string> active = {"text.begin_edit", "text.other_enter", "text.save"};
    bool capture_tab = false;
    bool with_items = true;

    std::span<const preview::PreviewCommand> commands() const override { return kCommands; }
    std::vector<std::string> active_commands(PanelId) const override { return active; }
    bool captures_tab(PanelId) const override { return capture_tab; }
    bool holds_focus(PanelId side) const override {
        return preview::handle_holds_focus(bodies_[static_cast<std::size_t>(side)]);
    }
    void retain_tabs(PanelId side, std::span<const std::uint64_t> ids) override {
        std::string text = name_ + ".retain(" + side_text(side);
        for (std::uint64_t id : ids) text += "," + std::to_string(id);
        log_->push_back(text + ")");
    }
    preview::StatusBar status_bar(PanelId side) override {
        if (!with_items) return {};
        auto& item = items_[static_cast<std::size_t>(side)];
        if (!item) {
            auto* label = new QLabel(QString::fromStdString(name_ + " item"));
            label->setObjectName(QString::fromStdString(name_ + "-item-" + side_text(side)));
            item = label;
        }
        preview::StatusBar bar;
        bar.toolbar_start.push_back(item);
        return bar;
    }
    void perform(PanelId side, std::string_view id) override {
        log_->push_back(name_ + ".perform(" + side_text(side) + "," + std::string(id) + ")");
    }

  private:
    std::array<QPointer<QWidget>, 2> items_;
};

// A native previewer whose view is one label per side.
class NativeFake final : public preview_native::NativePreviewer {
  public:
    NativeFake(std::string_view id, std::string name, std::shared_ptr<Log> log)
        : id_(id), name_(std::move(name)), log_(std::move(log)) {}
    ~NativeFake() override {
        for (auto& view : views_) delete view.data();
    }
    ui_model::preview::PreviewerSpec spec() const override { return spec_with_id(id_); }
    void bind(const preview::PreviewSource& source) override {
        log_->push_back(name_ + ".bind(" + side_text(source.side) + "," + source.path + ")");
    }
    void unbind(PanelId side) override { log_->push_back(name_ + ".unbind(" + side_text(side) + ")"); }
    QWidget* view(PanelId side) override {
        log_->push_back(name_ + ".view(" + side_text(side) + ")");
        auto& view = views_[static_cast<std::size_t>(side)];
        if (!view) view = new QLabel(QString::fromStdString(name_));
        return view;
    }

  private:
    std::string_view id_;
    std::string name_;
    std::shared_ptr<Log> log_;
    std::array<QPointer<QWidget>, 2> views_;
};

}  // namespace orvane::app::previews::testing
