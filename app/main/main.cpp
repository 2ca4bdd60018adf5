/*
 * Process entry point: its exit code is whatever startup::run returns.
 */
#include "orvane/app/startup.hpp"

int main(int argc, char** argv) {
    return orvane::app::startup::run(argc, argv);
}
