# `make examples`: the sample reports that README.md, gcdlcm.1 and gcdlcm-symbolize.1 print get
# the addresses and source lines of a fresh run of $(BUILD)/gcdlcm, for a maintainer who wants
# them current. Only the lines that hold an address are rewritten; packaging.examples checks
# every other line as it stands, and these for their form whatever build runs it.
#
# `make check-examples`, a stage of `make check`: the addresses and lines printed are this
# build's, and the manual pages' those of the program that its packages ship (the same code,
# stripped), so that a reader who runs a session gets what the page shows. Both targets build the
# packages first, so that the manual pages' sessions run the installed program of this tree. A change of code moves them; the stage
# names each line to renew, and `make examples` renews them. The documents show the build of
# the compiler below; another compiler places the code its own way, and the stage then skips.
EXAMPLES_COMPILER := 12.2.0

.PHONY: examples check-examples
examples: $(BUILD)/gcdlcm package
	@tools/require test
	@tests/packaging/examples_test.sh --rewrite $(CURDIR) $(BUILD)

check-examples: $(BUILD)/gcdlcm package
	@tools/require test
	@compiler=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(BUILD)/CMakeCache.txt); \
	  if ! $$compiler -v 2>&1 | grep -q '^gcc version $(EXAMPLES_COMPILER) '; then \
	    echo "check-examples: the documents show a build of g++ $(EXAMPLES_COMPILER), this one" \
	      "is of $$compiler: skipped"; exit 0; \
	  fi; \
	  tests/packaging/examples_test.sh --current $(CURDIR) $(BUILD) && \
	  echo "check-examples: every address printed is this build's"
