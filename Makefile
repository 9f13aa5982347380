# The front door. `make` builds build/gcdlcm, `make run` starts it, `make test` passes every test.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# As root in a tree that another user owns (`sudo make run`, say), every goal runs as that user,
# so that all it makes in the tree is theirs and their next `make` finds it as they left it; root
# only installs: the packages that tools/require installs, and the files of `make install`
# (mk/install.mk). HOME is the owner's, where a tool looks for its settings.
TREE_OWNER := $(shell stat -c '%u %g' .)
ifeq ($(shell id -u),0)
ifneq ($(firstword $(TREE_OWNER)),0)
TREE_OWNER_HOME := $(shell getent passwd $(firstword $(TREE_OWNER)) | cut -d: -f6)
AS_TREE_OWNER := setpriv --reuid=$(word 1,$(TREE_OWNER)) --regid=$(word 2,$(TREE_OWNER)) --clear-groups \
  $(if $(TREE_OWNER_HOME),env HOME='$(TREE_OWNER_HOME)')
endif
endif

ifeq ($(AS_TREE_OWNER),)

.PHONY: all run test configure clean
all: $(BUILD)/gcdlcm

# CMake's build reruns CMake whenever a CMakeLists.txt or what it reads changes, so the build
# folder is configured here only when it is new or CMAKE_FLAGS differ from its last
# configuration's: an up-to-date `make run` starts the program at once.
CONFIGURE_COMMAND := cmake -S . -B $(BUILD) -DGCDLCM_TESTS=ON $(CMAKE_FLAGS)
CONFIGURED := $(BUILD)/.configured
ifneq ($(file <$(CONFIGURED))$(wildcard $(BUILD)/CMakeCache.txt),$(CONFIGURE_COMMAND)$(BUILD)/CMakeCache.txt)
.PHONY: $(CONFIGURED)
endif
configure: $(CONFIGURED)
$(CONFIGURED):
	@tools/require build
	@$(CONFIGURE_COMMAND) >/dev/null
	@printf '%s\n' '$(subst ','\'',$(CONFIGURE_COMMAND))' >$@

# The build's progress goes to standard error, and only when something is rebuilt: `make run`
# then shows nothing but the program.
$(BUILD)/gcdlcm: configure FORCE
	@{ cmake --build $(BUILD) --target gcdlcm -j $(JOBS) 2>&1; echo $$? >$(BUILD)/.build-status; } | \
	  grep -v '^\[ *[0-9]*%\] Built target ' >&2; exit $$(cat $(BUILD)/.build-status)

run: $(BUILD)/gcdlcm
	@$(BUILD)/gcdlcm

# The longest tests start first (their COST); tools/run_tests names those still running whenever
# ctest has been silent for a while.
test:
	@tools/require test
	@$(MAKE) configure
	@cmake --build $(BUILD) -j $(JOBS)
	@tools/run_tests --test-dir $(BUILD) --output-on-failure --timeout 120 -j $(JOBS)

clean:
	rm -rf $(BUILD)

FORCE:

# The further targets live in mk/, a file for each kind of work: check, bench, install, package,
# the every-instant checker and the examples the documents print.
-include mk/*.mk

else

# Root's part: each goal but those below runs in a make of the owner's, after tools/require has
# installed, as root, what the goal asks for, as its recipes ask tools/require (a goal not
# named here needs what building needs). mk/install.mk builds as the owner itself, and `clean`
# only removes, root-owned leftovers of an earlier root build too.
REQUIRE_test := test examples check-examples check-instant
REQUIRE_package := package
REQUIRE_check := check check-% fuzz fuzz-build
REQUIRE_bench := bench bench-%
required = $(firstword $(foreach profile,test package check bench,$(if $(filter $(REQUIRE_$(profile)),$(1)),$(profile))) build)

ROOT_GOALS := install install-strip uninstall clean
OWNER_GOALS := $(filter-out $(ROOT_GOALS),$(or $(MAKECMDGOALS),all))
.NOTPARALLEL:
.PHONY: $(OWNER_GOALS) clean
ifneq ($(OWNER_GOALS),)
$(OWNER_GOALS):
	@tools/require $(call required,$@)
	@$(AS_TREE_OWNER) $(MAKE) $@
endif

clean:
	rm -rf $(BUILD)

include mk/install.mk

endif
