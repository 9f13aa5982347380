# `make bench`: $(BUILD)/gcdlcm beside the floor, the limit stand-ins and its peers, built and run
# in $(BUILD)/bench; prints the table and keeps it in bench/README.md. BENCH_RUNS sets the rounds.
.PHONY: bench
bench: $(BUILD)/gcdlcm
	@tools/require bench
	@bench/run.sh $(BUILD) --readme
