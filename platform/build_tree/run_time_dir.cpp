// Linked into each program of the build that is never installed (tests, benches, fuzz
// targets, tools): they find the modules in the build tree wherever they sit in it. The
// installed program is built without it, so it never names a folder of the build.
extern "C" {
extern const char orvane_build_tree_run_time_dir[];
const char orvane_build_tree_run_time_dir[] = ORVANE_RUN_TIME_BUILD_DIR;
}
