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
