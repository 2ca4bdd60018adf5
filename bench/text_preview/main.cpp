// Opens a generated 2 MiB C++ file in the text previewer, as the pane does, and prints the
// median of several runs: bind to text on screen, bind to the first colours, and one
// typed character to its block recoloured.

#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "orvane/preview_text_widgets/text_previewer.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::preview::PanelId;

std::string make_source() {
    std::string text;
    for (int i = 0; text.size() < 2 * 1024 * 1024 - 200; ++i)
        text += "int function_" + std::to_string(i) + "(int x) { return x * " +
                std::to_string(i % 97) + " + 1; }  // \"note\"\n";
    return text;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Done>
double wait_ms(QElapsedTimer& clock, Done done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / "orvane-bench-text";
    fs::create_directories(dir);
    const fs::path file = dir / "big.cpp";
    std::ofstream(file, std::ios::binary) << make_source();

    std::vector<double> to_text, to_colours, to_recolour;
    constexpr int kRuns = 7;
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
        QElapsedTimer clock;
        clock.start();
        previewer.bind(source);
        to_text.push_back(wait_ms(clock, [&] {
            previewer.render_body(PanelId::Left);
            auto& s = sessions.active(PanelId::Left);
            if (s.shown) s.editor->on_coloured = [&] { coloured = true; };
            return s.shown;
        }));
        to_colours.push_back(wait_ms(clock, [&] { return coloured; }));

        auto* editor = sessions.active(PanelId::Left).editor.data();
        previewer.perform(PanelId::Left, "text.begin_edit");
        QTextCursor cursor(editor->document()->findBlockByNumber(5));
        editor->setTextCursor(cursor);
        coloured = false;
        QElapsedTimer key_clock;
        key_clock.start();
        editor->textCursor().insertText(QStringLiteral("\""));
        to_recolour.push_back(wait_ms(key_clock, [&] { return coloured; }));
        body->hide();
    }
    std::printf("text preview of a 2 MiB C++ file, median of %d runs:\n", kRuns);
    std::printf("  bind to text shown:         %8.1f ms\n", median(to_text));
    std::printf("  bind to first colours:      %8.1f ms\n", median(to_colours));
    std::printf("  keystroke to recoloured:    %8.1f ms\n", median(to_recolour));
    fs::remove_all(dir);
    return 0;
}
