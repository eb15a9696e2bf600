# Thin wrapper over CMake: dependencies, the three test trees, the demo, benchmarks and fuzzing.
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
CMAKE_GEN := -G Ninja

TREES := plain asan tsan
plain_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
asan_FLAGS  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_SANITIZER=address
tsan_FLAGS  := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZM_SANITIZER=thread

.PHONY: deps test demo $(addprefix test-,$(TREES)) $(addprefix build-,$(TREES)) clean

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

test: deps
	$(MAKE) --no-print-directory test-plain
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan

# A bundled example model on the stand-in's default device, one simulated Hailo-8.
DEMO_MODEL ?= examples/models/classifier.hmodel.json
demo: deps build/plain/build.ninja
	cmake --build build/plain -j $(JOBS) --target zm-host
	env -u HAILORT_SIM_CONFIG build/plain/tools/zm-host/zm-host run $(DEMO_MODEL) --frames 2000 --threads 4

clean:
	rm -rf build
