/*
 * Runs checkout jobs on a job pool, one at a time for each work tree, and supplies the built-in
 * Git plugin that is given the runner. A submitted job is posted to the application object, queued
 * under its work tree, run on the pool, and its result is posted back to finish the job and start
 * the next. Closures hold the runner weakly, so a result arriving after its destruction is
 * dropped.
 */
#include "orvane/app/plugins/builtin_plugins.hpp"

#include <QCoreApplication>
#include <utility>

#include "orvane/app/root_view.hpp"
#include "orvane/core/app/command.hpp"
#include "orvane/git_plugin/builtin_factory.hpp"

namespace orvane::app::plugins {

PoolCheckoutRunner::PoolCheckoutRunner(std::shared_ptr<panel::JobExecutor> executor)
    : executor_(std::move(executor)), app_(QCoreApplication::instance()) {}

void PoolCheckoutRunner::attach(Orvane* root) {
    root_ = root;
}

void PoolCheckoutRunner::submit(git_plugin::CheckoutJob job) {
    // The facet's actions are answered on the pool; the queues are the UI thread's.
    auto shared = std::make_shared<git_plugin::CheckoutJob>(std::move(job));
    std::weak_ptr<PoolCheckoutRunner> weak = weak_from_this();
    executor_->post(app_, [weak, shared] {
        if (auto self = weak.lock()) self->enqueue(std::move(*shared));
    });
}

// The running job stays at the front of its queue, so a size of 1 after the push means nothing
// else was running for this tree.
void PoolCheckoutRunner::enqueue(git_plugin::CheckoutJob job) {
    const std::string work_tree = job.work_tree;
    auto& queue = queues_[work_tree];
    queue.push_back(std::move(job));
    // The next one starts when the running one is done.
    if (queue.size() == 1) start_front(work_tree);
}

// Copies `run` and leaves the job queued, because `finished` still needs its `finish` callback and
// panel.
void PoolCheckoutRunner::start_front(const std::string& work_tree) {
    std::function<git_plugin::CheckoutResult()> run = queues_[work_tree].front().run;
    std::weak_ptr<PoolCheckoutRunner> weak = weak_from_this();
    QPointer<QObject> receiver = root_.data();
    std::shared_ptr<panel::JobExecutor> executor = executor_;
    executor_->run_blocking([run = std::move(run), weak, receiver, executor, work_tree] {
        git_plugin::CheckoutResult result = run();
        executor->post(receiver, [weak, work_tree, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->finished(work_tree, std::move(result));
        });
    });
}

void PoolCheckoutRunner::finished(const std::string& work_tree, git_plugin::CheckoutResult result) {
    auto found = queues_.find(work_tree);
    if (found == queues_.end() || found->second.empty()) return;
    // Moved out first, since erasing an empty queue would destroy the job. The next checkout is
    // started before this one's `finish` is called.
    git_plugin::CheckoutJob job = std::move(found->second.front());
    found->second.pop_front();
    if (found->second.empty())
        queues_.erase(found);
    else
        start_front(work_tree);
    std::optional<plugin_host::ui::HostCommand> command = job.finish(result);
    if (!command || !root_) return;
    const bool side = job.panel == ui_model::PanelId::Right;
    if (auto mapped = core::app::map_host_command(std::move(*command), side))
        root_->dispatch(std::move(*mapped));
}

std::vector<core::plugin_runtime::BuiltinPlugin> builtin_plugins(
    std::shared_ptr<git_plugin::CheckoutRunner> runner) {
    return {{std::make_shared<git_plugin::BuiltinGitPluginFactory>(),
             std::make_shared<git_plugin::NativeGitUi>(std::move(runner))}};
}

}  // namespace orvane::app::plugins
