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
