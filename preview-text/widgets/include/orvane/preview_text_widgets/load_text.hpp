#pragma once

// The load step of the text and Markdown previewers: the file's whole text, read on the
// executor's pool (a host file by its path, a mount's file through its byte stream) and
// handed back on the UI thread.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/ui_model/panel_id.hpp"
#include "orvane/vfs_types/descriptor.hpp"

class QLabel;
class QWidget;

namespace orvane::preview_text {

using ui_model::PanelId;

// The text, or the finished message the body shows instead.
using TextOutcome = std::expected<std::string, std::string>;

struct PreviewTextRequest {
    std::optional<std::filesystem::path> host_path;
    std::shared_ptr<const vfs_types::Descriptor> file;
    std::uint64_t load_generation = 0;
    PanelId side = PanelId::Left;
};

using ApplyLoad = std::function<void(TextOutcome outcome, PanelId side, std::uint64_t generation)>;

// The request's text: the host path when there is one, else the file's stream, capped at
// the preview policy's text size (read here, so a changed cap applies to the next load). On
// the pool; the request has one of the two sources.
TextOutcome read_preview_text(const PreviewTextRequest& request);

// Reads the text as read_preview_text does, on the pool, as the job starts. `apply` runs
// once on the UI thread while `sessions` lives. Without either source the outcome is
// "preview stream unavailable", handed back without a job. UI thread.
void load_preview_text(std::shared_ptr<app::panel::JobExecutor> executor, PreviewTextRequest request,
                       QPointer<QObject> sessions, ApplyLoad apply);

// The body's message: centred wrapped text at most 360 px wide in the fixed font.
QWidget* make_message(QWidget* parent, const QString& name, QLabel** label);

}  // namespace orvane::preview_text
