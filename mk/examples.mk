# `make examples`: the sample reports that README.md, gcdlcm.1 and gcdlcm-symbolize.1 print get
# the addresses and source lines of a fresh run of $(BUILD)/gcdlcm, for a maintainer who wants
# them current. Only the lines that hold an address are rewritten; packaging.examples checks
# every other line as it stands, and these for their form whatever build runs it.
.PHONY: examples
examples: $(BUILD)/gcdlcm
	@tools/require test
	@tests/packaging/examples_test.sh --rewrite $(CURDIR) $(BUILD)
