// Opens a generated 2 MiB C++ file in the text previewer, as the pane does, and prints the
// medians over all runs, wall and processor time (every thread of the process): bind to
// text on screen, bind to the first colours, and one typed character to its block
// recoloured; the load before and after. No target. The waits sleep in the event loop, so
// the processor time is the previewer's work, not the bench's polling.

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../support/compare.hpp"
#include "orvane/preview_text_widgets/text_previewer.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::preview::PanelId;
namespace bench = orvane::bench;

std::string make_source() {
    std::string text;
    for (int i = 0; text.size() < 2 * 1024 * 1024 - 200; ++i)
        text += "int function_" + std::to_string(i) + "(int x) { return x * " +
                std::to_string(i % 97) + " + 1; }  // \"note\"\n";
    return text;
}

// Runs the event loop, asleep between events, until done() holds. A tick every millisecond
// wakes it for what shows without an event of its own.
template <class Done>
void wait_for(Done done) {
    QTimer tick;
    tick.start(1);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The medians of wall and processor time, in ms.
struct Medians {
    std::vector<double> wall, cpu;
    void add(const bench::Cost& c) {
        wall.push_back(c.wall_ms);
        cpu.push_back(c.cpu_ms);
    }
    void print(const char* what) const {
        std::printf("  %-28s %8.1f ms wall %8.1f ms cpu\n", what, bench::median(wall),
                    bench::median(cpu));
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / "orvane-bench-text";
    fs::create_directories(dir);
    const fs::path file = dir / "big.cpp";
    std::ofstream(file, std::ios::binary) << make_source();

    Medians to_text, to_colours, to_recolour;
    constexpr int kRuns = 7;
    bench::print_load("before");
    for (int run = 0; run < kRuns; ++run) {
        orvane::preview_text::TextPreviewer previewer;
        auto& sessions = previewer.sessions();
        QWidget* body = sessions.container(PanelId::Left);
        body->resize(900, 700);
        body->show();
        orvane::preview::PreviewSource source{
            .path = "big.cpp",
            .host_path = file,
            .source_generation = 0,
            .tab = orvane::ui_model::host::TabRef([](bool) {}, [](std::string) {},
                                                  [](std::optional<std::string>) {}, [] {}, 1),
            .file = nullptr,
            .side = PanelId::Left,
            .editable = true,
        };
        bool coloured = false;
        const bench::Cost shown = bench::cost_of([&] {
            previewer.bind(source);
            wait_for([&] {
                previewer.render_body(PanelId::Left);
                auto& s = sessions.active(PanelId::Left);
                if (s.shown) s.editor->on_coloured = [&] { coloured = true; };
                return s.shown;
            });
        });
        const bench::Cost first_colours = bench::cost_of([&] { wait_for([&] { return coloured; }); });
        to_text.add(shown);
        to_colours.add({shown.wall_ms + first_colours.wall_ms, shown.cpu_ms + first_colours.cpu_ms});

        auto* editor = sessions.active(PanelId::Left).editor.data();
        previewer.perform(PanelId::Left, "text.begin_edit");
        QTextCursor cursor(editor->document()->findBlockByNumber(5));
        editor->setTextCursor(cursor);
        coloured = false;
        to_recolour.add(bench::cost_of([&] {
            editor->textCursor().insertText(QStringLiteral("\""));
            wait_for([&] { return coloured; });
        }));
        body->hide();
    }
    bench::print_load("after");
    std::printf("text preview of a 2 MiB C++ file, medians of %d runs:\n", kRuns);
    to_text.print("bind to text shown:");
    to_colours.print("bind to first colours:");
    to_recolour.print("keystroke to recoloured:");
    fs::remove_all(dir);
    return 0;
}
