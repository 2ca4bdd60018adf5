#pragma once

// The hand-driven executor now lives beside the executor itself (ui-jobs/testing).
#include "orvane/ui_jobs/testing/fake_executor.hpp"
