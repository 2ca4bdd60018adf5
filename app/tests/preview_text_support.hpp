#pragma once

// The text previewer over a hand-driven executor and real editors, for the session, editing
// and save tests: sources for a side and tab whose handle queues on a real tab-op queue,
// temporary files, and a driver that runs the read, parse and save jobs.

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "orvane/app/tab_host.hpp"
#include "orvane/preview_text_widgets/text_previewer.hpp"
#include "orvane/ui_jobs/testing/fake_executor.hpp"

namespace orvane::app::previews::testing {

namespace fs = std::filesystem;
using preview::PanelId;
using preview_text::PanelText;
using preview_text::TextPreviewer;
using Kind = preview_text::TextLoadState::Kind;

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

class TextFixture {
  public:
    TextFixture() : executor(std::make_shared<panel::testing::FakeExecutor>(time)) {
        dir = fs::path(qEnvironmentVariable("HOME").toStdString()) / "text-fixture";
        fs::remove_all(dir);
        fs::create_directories(dir);
        make();
    }
    ~TextFixture() {
        previewer.reset();
        executor->drop_waiting();
        fs::remove_all(dir);
    }

    void make() {
        preview_text::TextParts parts;
        parts.executor = executor;
        parts.host_notify = std::make_shared<const std::function<void()>>([this] { ++notified; });
        previewer = std::make_unique<TextPreviewer>(std::move(parts));
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        write_file(dir / name, bytes);
        return dir / name;
    }

    preview::PreviewSource source(PanelId side, std::uint64_t tab, const fs::path& host,
                                  bool editable = true, std::string name = {}) {
        return preview::PreviewSource{
            .path = name.empty() ? host.filename().string() : name,
            .host_path = host,
            .source_generation = 0,
            .tab = tab_host::make_tab_ref(queue, tab, side == PanelId::Right),
            .file = nullptr,
            .side = side,
            .editable = editable,
        };
    }

    // Runs every waiting job and hand-back, then a render of the side's body.
    QWidget* settle(PanelId side = PanelId::Left) {
        executor->settle();
        QWidget* body = previewer->render_body(side);
        executor->settle();
        QCoreApplication::processEvents();
        return body;
    }
    void show(PanelId side, const preview::PreviewSource& src) {
        previewer->bind(src);
        settle(side);
    }

    PanelText& active(PanelId side = PanelId::Left) { return previewer->sessions().active(side); }
    preview_text::CodeEditor& editor(PanelId side = PanelId::Left) { return *active(side).editor; }

    // The modified marks the tab-op queue holds, in order, as "<tab>:<0|1>".
    std::vector<std::string> marks() {
        std::vector<std::string> out;
        for (const tab_host::TabOp& op : queue->take_all())
            if (const auto* c = std::get_if<core::app::AppCommand>(&op))
                if (const auto* m = std::get_if<core::app::cmd::SetTabModified>(&c->value))
                    out.push_back(std::to_string(m->tab_id) + ":" + (m->modified ? "1" : "0"));
        return out;
    }

    // Puts the cursor at the start of a line and types there.
    void type_at(int line, const QString& keys, PanelId side = PanelId::Left) {
        QTextCursor cursor(editor(side).document()->findBlockByNumber(line));
        editor(side).setTextCursor(cursor);
        QTest::keyClicks(&editor(side), keys);
        QCoreApplication::processEvents();
    }
    void key(Qt::Key k, PanelId side = PanelId::Left) {
        QTest::keyClick(&editor(side), k);
        QCoreApplication::processEvents();
    }

    ui::ManualTime time;
    std::shared_ptr<panel::testing::FakeExecutor> executor;
    std::shared_ptr<tab_host::TabOpQueue> queue = std::make_shared<tab_host::TabOpQueue>();
    std::unique_ptr<TextPreviewer> previewer;
    fs::path dir;
    int notified = 0;
};

}  // namespace orvane::app::previews::testing
