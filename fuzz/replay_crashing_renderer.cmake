# Replays the SVG corpus with REPLAY, which starts RENDERER in place of the real renderer: a
# renderer whose draw crashes. The replay must fail, saying the renderer died of a signal,
# and, in a sanitized build, with the renderer's own report of the write past a heap block.
#   cmake -DREPLAY=... -DRENDERER=... -DCORPUS=... -DSANITIZED=ON|OFF -P replay_crashing_renderer.cmake
set(ENV{FUZZ_SVG_RENDERER} "${RENDERER}")
execute_process(COMMAND "${REPLAY}" "${CORPUS}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
set(shown "replay: ${result}\n${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the replay passed against a renderer that crashes:\n${shown}")
endif()
if(NOT err MATCHES "the renderer died of signal [0-9]+")
  message(FATAL_ERROR "the replay failed without telling the renderer's crash:\n${shown}")
endif()
if(SANITIZED AND NOT err MATCHES "ERROR: AddressSanitizer: heap-buffer-overflow")
  message(FATAL_ERROR "the renderer's report is not in the replay's output:\n${shown}")
endif()
