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

# The build's progress goes to standard error, and only when something is rebuilt: `make run`
# then shows nothing but the program.
$(BUILD)/gcdlcm: configure FORCE
	@{ cmake --build $(BUILD) --target gcdlcm -j $(JOBS) 2>&1; echo $$? >$(BUILD)/.build-status; } | \
	  grep -v '^\[ *[0-9]*%\] Built target ' >&2; exit $$(cat $(BUILD)/.build-status)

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

# The further targets live in mk/, a file for each kind of work: check, bench, install, package,
# the every-instant checker and the examples the documents print.
-include mk/*.mk
