# `make examples`: the sample reports that README.md, gcdlcm.1 and gcdlcm-symbolize.1 print get
# the addresses and source lines of a fresh run of $(BUILD)/gcdlcm, for a maintainer who wants
# them current. Only the lines that hold an address are rewritten; packaging.examples checks
# every other line as it stands, and these for their form whatever build runs it.
#
# `make check-examples`, a stage of `make check`: the addresses and lines printed are those of
# the build the documents show, the program as g++ of the version below builds it from this tree
# (the packages ship the same code, stripped), so that a reader who runs a session gets what
# the page shows. A change of code moves them; the stage names each line to renew, and
# `make examples` renews them. Another compiler places the code its own way, so the stage
# decides before it builds: $(BUILD) when its compiler is that one, else a build of its own in
# $(EXAMPLES_BUILD) by g++-12 where that is the version; with neither it skips and says why.
EXAMPLES_COMPILER := 12.2.0
EXAMPLES_BUILD := $(BUILD)-examples

.PHONY: examples check-examples
examples: $(BUILD)/gcdlcm package
	@tools/require test
	@tests/packaging/examples_test.sh --rewrite $(CURDIR) $(BUILD)

check-examples:
	@tools/require test
	@$(MAKE) configure
	@shows() { "$$1" -v 2>&1 | grep -q '^gcc version $(EXAMPLES_COMPILER) '; }; \
	  compiler=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(BUILD)/CMakeCache.txt); \
	  if shows "$$compiler"; then \
	    $(MAKE) $(BUILD)/gcdlcm && build=$(BUILD); \
	  elif shows g++-12; then \
	    echo "check-examples: $$compiler is not g++ $(EXAMPLES_COMPILER); g++-12 builds in $(EXAMPLES_BUILD)"; \
	    cmake -S . -B $(EXAMPLES_BUILD) -DCMAKE_CXX_COMPILER=g++-12 -DGCDLCM_TESTS=OFF $(CMAKE_FLAGS) >/dev/null && \
	      cmake --build $(EXAMPLES_BUILD) -j $(JOBS) && build=$(EXAMPLES_BUILD); \
	  else \
	    $(call check_skipped,check-examples,"the documents show a build of g++ $(EXAMPLES_COMPILER);" \
	      "neither $$compiler nor a g++-12 here is of that version"); exit 0; \
	  fi && \
	  tests/packaging/examples_test.sh --current $(CURDIR) $$build && \
	  echo "check-examples: every address printed is that of $$build, built by g++ $(EXAMPLES_COMPILER)"
