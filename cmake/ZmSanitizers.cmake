# One switch selects the sanitizer build for everything compiled in this tree,
# the runtime stand-in included, so that instrumented and plain code never mix.
if(ZM_SANITIZER STREQUAL "address")
  set(_zm_san_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(ZM_SANITIZER STREQUAL "thread")
  set(_zm_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT ZM_SANITIZER STREQUAL "")
  message(FATAL_ERROR "ZM_SANITIZER must be empty, 'address' or 'thread', not '${ZM_SANITIZER}'")
endif()
if(DEFINED _zm_san_flags)
  add_compile_options(${_zm_san_flags})
  add_link_options(${_zm_san_flags})
endif()

# Environment for test processes: stop at the first report.
if(ZM_SANITIZER STREQUAL "address")
  set(ZM_SANITIZER_TEST_ENV "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
elseif(ZM_SANITIZER STREQUAL "thread")
  set(ZM_SANITIZER_TEST_ENV "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
else()
  set(ZM_SANITIZER_TEST_ENV "")
endif()
