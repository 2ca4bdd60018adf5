#pragma once

// The plug-ins compiled into the application (the git plug-in), handed to the plug-in
// runtime at start-up, and the pool on which its checkouts run.
//
// Threads: everything here lives on the UI thread but PoolCheckoutRunner::submit, which the
// git facet calls from the pool that answers its actions. The runner hands each checkout to
// the job executor's pool and takes the result back on the UI thread.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>

#include "orvane/app/panel/job_executor.hpp"
#include "orvane/core/app/ui_registry.hpp"
#include "orvane/core/plugin_catalog.hpp"
#include "orvane/core/plugin_runtime/builtin_plugins.hpp"
#include "orvane/git_plugin/native_git_ui.hpp"
#include "orvane/vfs/registry.hpp"

namespace orvane::app {
class Orvane;
}

namespace orvane::app::plugins {

// Runs checkouts on the pool, those of one work tree one after another in the order they
// came; the command a finished checkout answers goes through the root view's dispatch.
class PoolCheckoutRunner final : public git_plugin::CheckoutRunner,
                                 public std::enable_shared_from_this<PoolCheckoutRunner> {
  public:
    explicit PoolCheckoutRunner(std::shared_ptr<panel::JobExecutor> executor);

    // The view that applies the commands. Checkouts that finish while none is attached
    // apply nothing.
    void attach(Orvane* root);

    // Any thread: the job joins its work tree's queue on the UI thread.
    void submit(git_plugin::CheckoutJob job) override;

  private:
    void enqueue(git_plugin::CheckoutJob job);
    void start_front(const std::string& work_tree);
    void finished(const std::string& work_tree, git_plugin::CheckoutResult result);

    std::shared_ptr<panel::JobExecutor> executor_;
    // Set at construction, on the UI thread: the receiver of submit's hand-over.
    const QPointer<QObject> app_;
    QPointer<Orvane> root_;
    // Per work tree, the running checkout first, then those waiting.
    std::map<std::string, std::deque<git_plugin::CheckoutJob>> queues_;
};

// The built-in plug-ins in catalog order: the git plug-in (file-system factory, UI facet
// whose checkouts go to the runner). The plug-in runtime registers them.
std::vector<core::plugin_runtime::BuiltinPlugin> builtin_plugins(
    std::shared_ptr<git_plugin::CheckoutRunner> runner);

}  // namespace orvane::app::plugins
