# The proof tooling: a sanitizer build of the in-process tests, the fuzz targets, the exhaustive
# arithmetic check and the static checks.
#
#   make check              sanitizer build and its tests, each fuzzer for 60 s, static checks,
#                           and two builds in two folders compared byte for byte
#   make check-sanitize     the in-process tests built with -fsanitize=address,undefined
#   make fuzz               both fuzzers for FUZZ_SECONDS each (default 60)
#   make check-exhaustive   every pair of 16-bit numbers against std::gcd and std::lcm
#   make check-static       clang-tidy, cppcheck and the format check
#
# Build directories: $(BUILD)-sanitize (also the compile database of the static checks) and
# $(BUILD)-fuzz. The sanitizer run takes the in-process tests (tests/console, tests/process,
# tests/arithmetic) and leaves out, by name, the tests whose names begin with "end_to_end." or
# "packaging.": they run the static binary or scripts, and nothing of theirs is sanitized.

SANITIZE_BUILD := $(BUILD)-sanitize
FUZZ_BUILD := $(BUILD)-fuzz
FUZZ_SECONDS ?= 60
SANITIZE_CTEST_FLAGS ?= -E '^(end_to_end|packaging)\.'

# A report from either sanitizer fails the test that caused it.
CHECK_SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

FUZZ_CXX := clang++
FUZZ_CXXFLAGS := -std=c++20 -O1 -g -I. -Wall -Wextra -Wpedantic -Wshadow -Werror \
  -fno-exceptions -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
# The console sources that reading needs, compiled straight into each fuzzer.
FUZZ_CONSOLE := console/read.cpp console/number_syntax.cpp console/channels.cpp \
  console/descriptor_slots.cpp console/system_io.cpp console/system_error.cpp
FUZZ_DEPENDS := $(wildcard console/*.h console/*.cpp tests/fuzz/*.h) mk/check.mk
FUZZERS := read_integer text_to_integer
# Token runs past 255 bytes and a table of cuts need room; a number never does.
FUZZ_MAX_LEN_read_integer := 1200
FUZZ_MAX_LEN_text_to_integer := 300

# What the static checks look at: the program and its tests, not the fuzz corpus.
CHECK_SOURCE_DIRS := calculator console process tests
CHECK_SOURCES = $(shell find $(CHECK_SOURCE_DIRS) -name '*.cpp' -o -name '*.h' | sort)

.PHONY: check check-sanitize check-sanitize-configure fuzz fuzz-build check-exhaustive \
  check-static check-tidy check-cppcheck check-format

check:
	@tools/require check
	@$(MAKE) check-sanitize
	@$(MAKE) fuzz FUZZ_SECONDS=60
	@$(MAKE) check-static
	@$(MAKE) check-reproducible
	@echo "check: all passed"

check-sanitize-configure:
	@tools/require check
	@cmake -S . -B $(SANITIZE_BUILD) -DGCDLCM_TESTS=ON -DGCDLCM_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null

check-sanitize: check-sanitize-configure
	@tools/require check
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(CHECK_SANITIZER_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 300 \
	  $(SANITIZE_CTEST_FLAGS)

fuzz-build:
	@tools/require check
	@$(MAKE) $(FUZZERS:%=$(FUZZ_BUILD)/%_fuzzer)

$(FUZZ_BUILD)/%_fuzzer: tests/fuzz/%_fuzzer.cpp $(FUZZ_DEPENDS)
	@mkdir -p $(@D)
	$(FUZZ_CXX) $(FUZZ_CXXFLAGS) -o $@ $< $(FUZZ_CONSOLE)

# Each fuzzer grows its own corpus in the build directory, starting from the seeds in the repo;
# a finding is left there as crash-* and fails the target.
fuzz: fuzz-build
	@tools/require check
	@set -e; for fuzzer in $(FUZZERS); do \
	  max_len=$(FUZZ_MAX_LEN_read_integer); \
	  [ $$fuzzer = text_to_integer ] && max_len=$(FUZZ_MAX_LEN_text_to_integer); \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$fuzzer; \
	  echo "fuzz: $$fuzzer for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/$${fuzzer}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=$$max_len \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$fuzzer- \
	    $(FUZZ_BUILD)/corpus-$$fuzzer tests/fuzz/corpus/$$fuzzer \
	    >$(FUZZ_BUILD)/$$fuzzer.log 2>&1 || { tail -n 40 $(FUZZ_BUILD)/$$fuzzer.log; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' \
	    $(FUZZ_BUILD)/$$fuzzer.log; \
	done

check-exhaustive:
	@tools/require check
	@cmake -S . -B $(BUILD) -DGCDLCM_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) --target arithmetic_exhaustive -j $(JOBS)
	@$(BUILD)/tests/arithmetic/arithmetic_exhaustive

check-static:
	@tools/require check
	@$(MAKE) check-format
	@$(MAKE) check-cppcheck
	@$(MAKE) check-tidy

check-format:
	@tools/require check
	@clang-format --dry-run -Werror $(CHECK_SOURCES)
	@echo "check-format: clean"

# cppcheck parses each file on its own, with the repo root for includes, and knows the test
# framework's macros from its googletest library. It takes the lambda in AppendBytes, which
# advances a pointer captured by reference, for a useless assignment to a parameter.
check-cppcheck:
	@tools/require check
	@cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ -I. \
	  --enable=warning,performance,portability --inline-suppr --library=googletest --library=posix \
	  --suppress=missingIncludeSystem --suppress=uselessAssignmentPtrArg:console/write.cpp \
	  -j $(JOBS) $(CHECK_SOURCES)
	@echo "check-cppcheck: clean"

# clang-tidy reads the flags of each file from the sanitizer build's compile database; the fuzz
# targets are not in it, so they are given the same flags by hand.
check-tidy: check-sanitize-configure
	@tools/require check
	@run-clang-tidy -quiet -p $(SANITIZE_BUILD) -j $(JOBS) \
	  '$(CURDIR)/(calculator|console|process|tests)/' >$(SANITIZE_BUILD)/clang-tidy.log 2>&1 || \
	  { sed 's/\x1b\[[0-9;]*m//g' $(SANITIZE_BUILD)/clang-tidy.log | grep -E '^/.*: (warning|error): ' | \
	    sort -u; echo "check-tidy: findings above; all of it in $(SANITIZE_BUILD)/clang-tidy.log"; exit 1; }
	@clang-tidy --quiet $(wildcard tests/fuzz/*.cpp) -- -std=c++20 -I. 2>/dev/null
	@echo "check-tidy: clean"
