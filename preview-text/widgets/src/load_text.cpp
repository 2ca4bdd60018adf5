/*
 * Reads the text of one preview source on a worker and hands the result back through the executor,
 * tagged with the side and load generation it was requested for. The caller compares that
 * generation with its current one to tell a late result from a wanted one. A small helper also
 * builds the centred message page that stands in for the editor when there is no text to show.
 */
#include "orvane/preview_text_widgets/load_text.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "orvane/core/preview/read.hpp"
#include "orvane/core/settings/settings.hpp"
#include "orvane/i18n/messages.hpp"
#include "orvane/preview/read.hpp"

namespace orvane::preview_text {

TextOutcome read_preview_text(const PreviewTextRequest& request) {
    // Both readers get the same byte cap. A host path wins over an open descriptor when a request
    // carries both.
    const std::uint64_t cap = core::load_preview_policy().text_max_bytes;
    return request.host_path ? preview::read::read_utf8_file(*request.host_path, cap)
                             : core::preview::read::read_utf8_preview_descriptor(request.file, cap);
}

void load_preview_text(std::shared_ptr<app::panel::JobExecutor> executor, PreviewTextRequest request,
                       QPointer<QObject> sessions, ApplyLoad apply) {
    // Copied out first because the request is moved into the worker lambda below, while the posted
    // callback still needs both values.
    const PanelId side = request.side;
    const std::uint64_t generation = request.load_generation;
    // With neither a path nor a descriptor there is nothing to read. The error goes through post
    // like a real result, so apply has one way of being reached.
    if (!request.host_path && !request.file) {
        auto message = i18n::messages::preview_export_failed("preview stream unavailable");
        executor->post(sessions, [apply, message, side, generation] {
            apply(std::unexpected(message), side, generation);
        });
        return;
    }
    executor->run_blocking([executor, request = std::move(request), sessions, apply, side,
                           generation] {
        // Captures of a non-mutable lambda are const, and the shared pointer still lets the
        // outcome be moved out of it.
        auto outcome = std::make_shared<TextOutcome>(read_preview_text(request));
        executor->post(sessions, [apply, outcome, side, generation] {
            apply(std::move(*outcome), side, generation);
        });
    });
}

QWidget* make_message(QWidget* parent, const QString& name, QLabel** label) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    auto* text = new QLabel(page);
    text->setObjectName(name);
    // Plain text keeps a message that contains markup characters from being rendered as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setWordWrap(true);
    text->setMaximumWidth(360);
    text->setAlignment(Qt::AlignCenter);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The label takes nearly all the width until it reaches its 360 maximum, then the two
    // stretches share the rest: a row of 960 leaves about 300 on each side.
    row->addWidget(text, 100);
    row->addStretch(1);
    column->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    *label = text;
    return page;
}

}  // namespace orvane::preview_text
