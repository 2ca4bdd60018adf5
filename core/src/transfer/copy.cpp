#include "orvane/core/transfer/copy.hpp"

#include "orvane/core/transfer/scan.hpp"

namespace orvane::core::transfer {

namespace {

StepResult copy_top_items(WorkerInputs&, const TransferPlan&) {
    return std::unexpected(std::string("copying is not available yet"));
}

}  // namespace

void copy_worker(WorkerInputs& in) {
    TransferPlanPtr plan;
    FrameSteps steps;
    steps.plan = [&] { return plan_transfer(in, plan); };
    steps.nothing_to_do = [&] { return plan->top_items.empty(); };
    steps.work = [&] { return copy_top_items(in, *plan); };
    steps.work_bucket = vfs::ProfileBucket::CopyExecute;
    run_frame(in, steps);
}

}  // namespace orvane::core::transfer
