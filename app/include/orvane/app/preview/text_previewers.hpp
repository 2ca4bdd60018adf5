#pragma once

// The text and Markdown previewers as the window builds them: with the window's icons,
// theme colours and host-notify callback. UI thread.

#include <memory>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/app/preview/previewer_registry.hpp"
#include "orvane/platform/open_paths.hpp"
#include "orvane/preview_markdown/markdown_style.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::previews {

// Null executor: Qt's pool; null opener: the desktop's.
PreviewerEntry make_text_previewer(Orvane& root,
                                   std::shared_ptr<panel::JobExecutor> executor = nullptr);
// The Markdown look in the theme's colours: the previewer's and the dialogs'.
preview_markdown::MarkdownLook markdown_look();
PreviewerEntry make_markdown_previewer(Orvane& root,
                                       std::shared_ptr<panel::JobExecutor> executor = nullptr,
                                       std::shared_ptr<platform::Opener> opener = nullptr);

}  // namespace orvane::app::previews
