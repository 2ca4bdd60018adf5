#include "orvane/core/transfer/delete.hpp"

#include "orvane/core/transfer/scan.hpp"

namespace orvane::core::transfer {

StepResult perform_delete(WorkerInputs&, const DeletePlan&, bool) {
    return std::unexpected(std::string("deleting is not available yet"));
}

void delete_worker_main(WorkerInputs& in) {
    DeletePlanPtr plan;
    bool permanent = in.delete_permanent;
    FrameSteps steps;
    steps.plan = [&] { return plan_delete(in, plan); };
    // The choice the user made while the dialog was open counts; later changes do not.
    steps.gate_opened = [&] { permanent = in.shared->lock()->delete_permanent; };
    steps.work = [&] { return perform_delete(in, *plan, permanent); };
    steps.work_bucket = vfs::ProfileBucket::DeleteExecute;
    run_frame(in, steps);
}

}  // namespace orvane::core::transfer
