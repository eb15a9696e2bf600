# Thin wrapper over CMake: dependencies, the test trees, the builds against an installed HailoRT,
# the Release builds, the demo, benchmarks and fuzzing. The dependency check runs once per make
# invocation: every target reaches it as a prerequisite, none through a recursive make.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
CMAKE_GEN := -G Ninja
# A real HailoRT 4.19.0 to build and test against (test-vendor-hailort); without it, the one
# find_package finds, if any.
HAILORT_PREFIX ?=

TREES := plain asan tsan release release-clang
plain_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
asan_FLAGS  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_SANITIZER=address
tsan_FLAGS  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_SANITIZER=thread
release_FLAGS := -DCMAKE_BUILD_TYPE=Release
release-clang_FLAGS := -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# libFuzzer targets under ASan and UBSan. Everything in the tree carries the fuzzer's coverage
# hooks; clang's sanitizer runtime is linked as a shared library so that the plug-in and the
# stand-in, which are linked with --no-undefined, find its symbols.
FUZZ_SECONDS ?= 30
FUZZ_RT = $(shell clang -print-runtime-dir)
fuzz_FLAGS   = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZM_BUILD_FUZZERS=ON -DZM_SANITIZER=address -DZM_BUILD_TESTS=OFF -DZM_BUILD_BENCHMARKS=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  "-DCMAKE_EXE_LINKER_FLAGS=-shared-libasan -Wl,-rpath,$(FUZZ_RT)" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-shared-libasan -Wl,-rpath,$(FUZZ_RT)"

.PHONY: deps test test-quick check-format check-extension-points demo bench-instructions fuzz \
  fuzz-replay build-fuzzers test-installed-hailort test-vendor-hailort \
  $(addprefix test-,$(TREES)) $(addprefix build-,$(TREES)) clean

deps:
	@bash scripts/install-deps.sh

# Configure once; later runs only rebuild what changed.
build/%/build.ninja: | deps
	cmake -S . -B build/$* $(CMAKE_GEN) $($*_FLAGS)

# Phony targets get no implicit rules, so each tree gets its rules spelled out.
define TREE_RULES
build-$(1): build/$(1)/build.ninja
	cmake --build build/$(1) -j $$(JOBS)

test-$(1): build-$(1)
	cd build/$(1) && ctest --output-on-failure -j $$(JOBS) $$(CTEST_ARGS)
endef
$(foreach t,$(TREES),$(eval $(call TREE_RULES,$(t))))

# CI in two tiers, in this order (make runs a target's prerequisites left to right). The quick
# tier fails within minutes: the format of the changed files, the plain tree, the guide's
# extension points. Then the long tier: the other builds and trees.
test: test-quick test-installed-hailort test-vendor-hailort test-asan test-tsan fuzz-replay \
  build-release build-release-clang
test-quick: check-format test-plain check-extension-points

# The C and C++ files changed since FORMAT_BASE as clang-format writes them; empty, since where
# HEAD left main (on main, the newest commit's files).
FORMAT_BASE ?=
check-format: deps
	bash scripts/check-format.sh $(FORMAT_BASE)

# The four changes docs/architecture.md describes, made in a scratch copy and built.
check-extension-points: deps
	bash scripts/check-extension-points.sh build/extension-points $(JOBS)

# The -DZM_USE_INSTALLED_HAILORT=ON build against the stand-in installed as the CMake package
# HailoRT into a scratch prefix, and against a real HailoRT 4.19.0 when there is one.
test-installed-hailort: deps
	bash scripts/test-installed-hailort.sh stand-in build/installed-hailort $(JOBS)
test-vendor-hailort: deps
	bash scripts/test-installed-hailort.sh vendor build/vendor-hailort $(JOBS) $(HAILORT_PREFIX)

build-fuzzers: build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

# Every input of every fuzz target's corpus (fuzz/corpus/<target>/), each run once: deterministic.
fuzz-replay: build-fuzzers
	bash scripts/run-fuzzers.sh replay build/fuzz

# Live fuzzing, FUZZ_SECONDS per target; what adds coverage is merged into fuzz/corpus/.
fuzz: build-fuzzers
	bash scripts/run-fuzzers.sh live build/fuzz $(FUZZ_SECONDS)

# A bundled example model on the stand-in's default device, one simulated Hailo-8.
DEMO_MODEL ?= examples/models/classifier.hmodel.json
demo: build/plain/build.ninja
	cmake --build build/plain -j $(JOBS) --target zm-host
	env -u HAILORT_SIM_CONFIG build/plain/tools/zm-host/zm-host run $(DEMO_MODEL) --frames 2000 --threads 4

# Instructions per frame of the agent and of the direct program (callgrind), from the Release tree.
bench-instructions: build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target frame_instructions
	bash scripts/bench-instructions.sh build/release

clean:
	rm -rf build
