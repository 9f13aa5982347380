# `make bench`: build/gcdlcm beside its peers; prints the table and keeps it in bench/README.md.
.PHONY: bench
bench: $(BUILD)/gcdlcm
	@tools/require bench
	@bench/run.sh $(BUILD) --readme
