# `make bench`: $(BUILD)/gcdlcm beside the floor, the limit stand-ins and its peers, built and run
# in $(BUILD)/bench; prints the table and the verdict against gcdlcm's targets, keeps them in
# $(BUILD)/bench/table.md and fails when a target is missed. BENCH_RUNS sets the rounds.
# `make bench-update`: that table, as it is, into bench/README.md.
.PHONY: bench bench-update
bench: $(BUILD)/gcdlcm
	@tools/require bench
	@bench/run.sh $(BUILD)

bench-update:
	@bench/keep_table.sh $(BUILD)

# `make bench-releases`: `make bench` as a user of Debian 13 and of unstable runs it, each in a
# fresh build root of its release with its own compiler and tools (tests/packaging/
# release_make.sh); prints each table, kept in $(BUILD)/release-RELEASE-bench/table.md.
BENCH_RELEASES ?= trixie unstable
.PHONY: bench-releases
bench-releases:
	@set -e; for release in $(BENCH_RELEASES); do \
	  tests/packaging/release_make.sh $(BUILD) $$release bench $(if $(BENCH_RUNS),BENCH_RUNS=$(BENCH_RUNS)); \
	  echo "bench: $$release"; cat $(BUILD)/release-$$release-bench/table.md; echo; \
	done

# `make bench-stack`: how deep a run of $(BUILD)/gcdlcm reaches into its stack, in a normal run,
# at a fault and at faults that cut its exit sequence short (bench/stack_depth.c); the figures of
# docs/signal-safety.md, "The handler's stack".
.PHONY: bench-stack
bench-stack: $(BUILD)/gcdlcm
	@mkdir -p $(BUILD)/bench
	@$${CC:-gcc} -O2 -Wall -Wextra -Werror -o $(BUILD)/bench/stack_depth bench/stack_depth.c
	@for mode in normal division fault nested; do \
	  $(BUILD)/bench/stack_depth $(BUILD)/gcdlcm $$mode || exit 1; \
	done
