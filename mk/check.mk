# The proof tooling beyond `make test`.
#
#   make check               every stage below, in this order, the cheap ones first: a line for
#                            each with its time, or that it skipped and why; it stops at the
#                            first that fails, shows all that stage printed and names it
#                            ("check: format failed ..."); the last line names those skipped
#   make check-format        clang-format over the program and its tests
#   make check-cppcheck      cppcheck over the same files
#   make check-syscalls      the `syscall` instruction nowhere in the program but its one header
#   make check-tidy          clang-tidy, with each file's flags from the compile database
#   make check-static-trixie the four above with the tools of Debian 13, in a root of its own
#   make check-sanitize      the in-process tests built with -fsanitize=address,undefined
#   make fuzz                both fuzzers for FUZZ_SECONDS each (default 60)
#   make check-exhaustive    every pair of 16-bit numbers against std::gcd and std::lcm
#   make check-examples      the addresses the documents print are those of the build they show
#                            (mk/examples.mk)
#   make check-lintian       lintian over the source and both packages (mk/package.mk)
#   make check-autopkgtest   the packages' own tests, installed in a bookworm root (mk/package.mk)
#   make check-unstable      the source package built, lintian-checked and autopkgtested in
#                            unstable roots (mk/package.mk)
#   make check-piuparts      install and purge in a clean bookworm root (mk/package.mk)
#   make check-reproducible  reprotest: two builds under varied conditions compared (mk/package.mk)
#   make check-fresh         `make test` and `make run` as a new user meets them: on minbase
#                            roots of Debian 12 and 13 (FRESH_RELEASES) with only make, g++ and
#                            git, as root, nothing skipped
#   make check-sudo-user     the same for a user with sudo, on bookworm: one printed command
#                            run once, then `make test` passes; `sudo make install` leaves the
#                            tree the user's and `sudo make uninstall` /usr/local as it was
#   make check-instant       a fault signal at every instruction of a run (mk/instant.mk)
#   make check-static        the first four, with this machine's tools
#   make check-static-releases  those four with the tools of Debian 13 and of unstable
#
# Build folders: $(BUILD)-sanitize, and $(BUILD)-fuzz, a clang build with the fuzz targets whose
# compile database (the fuzzers, the tests and the program alike) clang-tidy reads. The sanitizer
# run takes the in-process tests (tests/console, tests/process, tests/arithmetic) and leaves out,
# by name, the tests that run the static binary or scripts, of which nothing is sanitized.

STATIC_STAGES := check-format check-cppcheck check-syscalls check-tidy
CHECK_STAGES := $(STATIC_STAGES) check-static-trixie check-sanitize fuzz check-exhaustive check-examples check-lintian \
  check-autopkgtest check-unstable check-piuparts check-reproducible check-fresh check-sudo-user \
  check-emulator check-instant check-instant-releases

SANITIZE_BUILD := $(BUILD)-sanitize
FUZZ_BUILD := $(BUILD)-fuzz
FUZZ_SECONDS ?= 60
SANITIZE_CTEST_FLAGS ?= -E '^((end_to_end|packaging|layout)\..*|every_instant\.sample)$$'

# A report from either sanitizer fails the test that caused it.
CHECK_SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

FUZZERS := read_integer text_to_integer
# Token runs past 255 bytes and a table of cuts need room; a number never does.
FUZZ_MAX_LEN_read_integer := 1200
FUZZ_MAX_LEN_text_to_integer := 300

# What the static checks look at: the program and its tests, not the fuzz corpus.
CHECK_SOURCE_DIRS := calculator console kernel process tests
CHECK_SOURCES = $(shell find $(CHECK_SOURCE_DIRS) -name '*.cpp' -o -name '*.h' | sort)
# The one header through which the program reaches the kernel.
SYSCALL_HEADER := kernel/system_calls.h

.PHONY: check check-static check-static-releases check-static-trixie check-tools check-fresh \
  check-sudo-user check-format check-cppcheck check-syscalls check-tidy check-sanitize \
  check-sanitize-configure check-fuzz-configure fuzz fuzz-build check-exhaustive

# Each stage runs in a make of its own, so that its failure is known by its name, with all it
# prints kept in $(CHECK_LOGS)/NAME.log: a stage that passes shows one line with its time, one
# that fails shows all of its output, then its name. A stage that cannot run on this machine or
# with this compiler says why with check_skipped and passes; its line says that it skipped and
# why, and the last line names every stage that skipped, never "all passed" over one. The tools
# come first: tools/require names those missing, and then no stage runs.
CHECK_LOGS = $(BUILD)/check-logs
define run_stages
@tools/require check || { echo "check: the tools named above are missing; no stage has run" >&2; exit 1; }
@mkdir -p $(CHECK_LOGS); skipped=; for stage in $(1); do \
  name=$${stage#check-}; log=$(CHECK_LOGS)/$$name.log; why=$(abspath $(CHECK_LOGS))/$$name.skipped; \
  rm -f $$why; start=$$(date +%s%N); \
  CHECK_SKIPPED=$$why $(MAKE) $$stage >$$log 2>&1; status=$$?; \
  ms=$$(( ($$(date +%s%N) - start) / 1000000 )); \
  took="$$((ms / 1000)).$$((ms % 1000 / 100)) s"; \
  if [ $$status -ne 0 ]; then \
    cat $$log; echo "check: $$name failed after $$took; its output is in $$log" >&2; exit 1; \
  fi; \
  if [ -e $$why ]; then \
    printf 'check: %-13s skipped: %s\n' "$$name" "$$(cat $$why)"; skipped="$$skipped$${skipped:+, }$$name"; \
  else \
    printf 'check: %-13s passed in %s\n' "$$name" "$$took"; \
  fi; \
done; \
if [ -n "$$skipped" ]; then echo "check: passed, but skipped $$skipped"; else echo "check: all passed"; fi
endef

# A stage's way to say that it cannot run here, and why (a shell word): it says so, and under
# the stage runner leaves the why for the stage's line.
#   @...; $(call check_skipped,STAGE,WHY)
check_skipped = echo "$(1): skipped: "$(2); if [ -n "$${CHECK_SKIPPED-}" ]; then echo $(2) >"$$CHECK_SKIPPED"; fi

check:
	$(call run_stages,$(CHECK_STAGES))

check-static:
	$(call run_stages,$(STATIC_STAGES))

# Every stage's first step, once in its make.
check-tools:
	@tools/require check

check-format: check-tools
	@clang-format --dry-run -Werror $(CHECK_SOURCES)
	@echo "check-format: clean"

# cppcheck parses each file on its own, with the repo root for includes, and knows the test
# framework's macros from its googletest library. It takes the lambda in AppendBytes, which
# advances a pointer captured by reference, for a useless assignment to a parameter. From 2.2x
# on it wants an initializer for each member of a struct without a constructor, which the rows
# of the tests' tables and the kernel's records are: aggregates, each filled where it is made;
# and it takes a descriptor handed straight to the OwnedFd that closes it for a leak. Those of
# 2.11 on follow fewer branches unless told to follow all, as earlier ones do, and fail on
# saying that they followed fewer.
check-cppcheck: check-tools
	@cppcheck $$(cppcheck --help | grep -q -e --check-level && echo --check-level=exhaustive) \
	  --quiet --error-exitcode=1 --std=c++20 --language=c++ -I. \
	  --enable=warning,performance,portability --inline-suppr --library=googletest --library=posix \
	  --suppress=missingIncludeSystem --suppress=uselessAssignmentPtrArg:console/write.cpp \
	  --suppress=uninitMemberVarNoCtor --suppress=leakNoVarFunctionCall:tests/support/*.cpp \
	  -j $(JOBS) $(CHECK_SOURCES)
	@echo "check-cppcheck: clean"

# Every system call goes through the typed wrappers of one header; an instruction written
# anywhere else would bypass the error mapping and the counted write. Comments count too: a
# note about the instruction belongs in that header.
check-syscalls: check-tools
	@found=$$(grep -rnwE 'syscall|sysenter|int[[:space:]]*\$$(0x80|128)' calculator console kernel process | \
	  grep -v '^$(SYSCALL_HEADER):'); \
	  if [ -n "$$found" ]; then \
	    echo "$$found"; echo "check-syscalls: system calls outside $(SYSCALL_HEADER)"; exit 1; \
	  fi
	@echo "check-syscalls: only in $(SYSCALL_HEADER)"

check-fuzz-configure: check-tools
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DGCDLCM_TESTS=ON -DGCDLCM_FUZZ=ON \
	  $(CMAKE_FLAGS) >/dev/null

check-tidy: check-fuzz-configure
	@run-clang-tidy -quiet -p $(FUZZ_BUILD) -j $(JOBS) \
	  '$(CURDIR)/(calculator|console|kernel|process|tests)/' >$(FUZZ_BUILD)/clang-tidy.log 2>&1 || \
	  { sed 's/\x1b\[[0-9;]*m//g' $(FUZZ_BUILD)/clang-tidy.log | grep -E '^/.*: (warning|error): ' | \
	    sort -u; echo "check-tidy: findings above; all of it in $(FUZZ_BUILD)/clang-tidy.log"; exit 1; }
	@echo "check-tidy: clean"

check-sanitize-configure: check-tools
	@cmake -S . -B $(SANITIZE_BUILD) -DGCDLCM_TESTS=ON -DGCDLCM_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null

check-sanitize: check-sanitize-configure
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(CHECK_SANITIZER_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 300 \
	  $(SANITIZE_CTEST_FLAGS)

fuzz-build: check-fuzz-configure
	@cmake --build $(FUZZ_BUILD) --target $(FUZZERS:%=%_fuzzer) -j $(JOBS)

# Each fuzzer grows its own corpus in the build directory, starting from the seeds in the repo;
# a finding is left there as crash-* and fails the target.
fuzz: fuzz-build
	@set -e; for fuzzer in $(FUZZERS); do \
	  max_len=$(FUZZ_MAX_LEN_read_integer); \
	  [ $$fuzzer = text_to_integer ] && max_len=$(FUZZ_MAX_LEN_text_to_integer); \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$fuzzer; \
	  echo "fuzz: $$fuzzer for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/tests/fuzz/$${fuzzer}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$fuzzer- \
	    $(FUZZ_BUILD)/corpus-$$fuzzer tests/fuzz/corpus/$$fuzzer \
	    >$(FUZZ_BUILD)/$$fuzzer.log 2>&1 || { tail -n 40 $(FUZZ_BUILD)/$$fuzzer.log; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' \
	    $(FUZZ_BUILD)/$$fuzzer.log; \
	done

check-exhaustive: check-tools
	@$(MAKE) configure
	@cmake --build $(BUILD) --target arithmetic_exhaustive -j $(JOBS)
	@$(BUILD)/tests/arithmetic/arithmetic_exhaustive

# The tree's last commit, as a new user clones it, on the stable release and the one before it,
# one after the other; the log of what they would see is $(BUILD)/fresh-RELEASE.log.
FRESH_RELEASES ?= bookworm trixie
check-fresh: check-tools
	@set -e; for release in $(FRESH_RELEASES); do \
	  tests/packaging/fresh_machine.sh $(BUILD) $$release JOBS=$(JOBS); done

# The log of what the user would see is $(BUILD)/sudo-user.log.
check-sudo-user: check-tools
	@tests/packaging/sudo_user_machine.sh $(BUILD) JOBS=$(JOBS)

# check-static with the tools of the releases after this one (STATIC_RELEASES), each in a root
# of its own that holds all `make check` needs (tests/packaging/debian_root.sh's kind "check",
# made once), on the tree as it stands: the files that git tracks or would track. It names each
# release's tools; all that a release's run printed is in $(BUILD)/static-RELEASE.log.
STATIC_RELEASES ?= trixie unstable
# In `make check` Debian 13's alone: unstable's tools change from one day to the next, whatever
# the tree does, and a second root and clang-tidy run would cost CI about 4 minutes more on two
# processors.
check-static-trixie:
	@$(MAKE) check-static-releases STATIC_RELEASES=trixie

# Beside the root, with the tree's path and the jobs as $$0 and $$1: the copy, then the run in
# it, as root, with nothing of this machine's environment.
check-static-releases: export STATIC_RELEASE_RUN = set -e; mkdir "$$ROOT/tmp/gcdlcm"; \
  git -C "$$0" ls-files -z --cached --others --exclude-standard | \
    while IFS= read -r -d '' file; do [[ -e $$0/$$file ]] && printf '%s\0' "$$file"; done | \
    tar -C "$$0" --null -T - -cf - | tar -xf - -C "$$ROOT/tmp/gcdlcm"; \
  chroot "$$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root JOBS="$$1" \
    STATIC_TOOLS="$$STATIC_TOOLS" sh -c 'cd /tmp/gcdlcm && eval "$$STATIC_TOOLS" && make check-static'
check-static-releases: export STATIC_TOOLS = printf 'tools: clang-format %s, cppcheck %s, clang-tidy %s\n' \
  "$$(clang-format --version | sed -n 's/.*version \([^ ]*\).*/\1/p')" \
  "$$(cppcheck --version | sed 's/^Cppcheck //')" \
  "$$(clang-tidy --version | sed -n 's/.*LLVM version \([^ ]*\).*/\1/p')"
check-static-releases: check-tools
	@mkdir -p $(BUILD); for release in $(STATIC_RELEASES); do \
	  log=$(BUILD)/static-$$release.log; \
	  echo "check-static-releases: make check-static in a $$release root"; \
	  $(DEBIAN_ROOT) $(BUILD) $$release run check bash -c "$$STATIC_RELEASE_RUN" $(CURDIR) $(JOBS) \
	    >$$log 2>&1 || { cat $$log; \
	      echo "check-static-releases: check-static failed with $$release's tools; all of it in $$log"; exit 1; }; \
	  sed -n "s/^\(tools\|check\): /check-static-releases: $$release: /p" $$log; \
	done
