# The front door. `make` builds build/gcdlcm, `make run` starts it, `make test` passes every test.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all run test configure clean
all: $(BUILD)/gcdlcm

configure:
	@tools/require build
	@cmake -S . -B $(BUILD) -DGCDLCM_TESTS=ON $(CMAKE_FLAGS) >/dev/null

$(BUILD)/gcdlcm: configure FORCE
	@cmake --build $(BUILD) --target gcdlcm -j $(JOBS) >&2

run: $(BUILD)/gcdlcm
	@$(BUILD)/gcdlcm

test:
	@tools/require test
	@$(MAKE) configure
	@cmake --build $(BUILD) -j $(JOBS)
	@ctest --test-dir $(BUILD) --output-on-failure --timeout 120 -j $(JOBS)

clean:
	rm -rf $(BUILD)

FORCE:

# Further targets live beside the work they drive.
-include mk/*.mk
