# `make check-instant`: a fault signal at every instruction boundary of a run. The checker runs
# $(BUILD)/gcdlcm under ptrace, stops a fresh run after k instructions for every k, gives it
# SIGSEGV (SIGFPE in the pipe-fpe mode) there and judges what it leaves against the signal-free
# run. Every point of every mode (pipe, terminal, abc, pipe-fpe), spread over $(JOBS) processes;
# it prints per mode the points, passes and run time, and every failing point with its routine
# and offset. A machine that cannot trace a child, or has no pseudo-terminal for the terminal
# mode (exit status 77), skips it with a note. INSTANT_FLAGS narrows it: "--mode abc" for one
# mode, "--sample 7" for every seventh point, "--show K" for what point K leaves.
INSTANT_FLAGS ?=

.PHONY: check-instant
check-instant:
	@tools/require test
	@$(MAKE) configure
	@cmake --build $(BUILD) --target every_instant gcdlcm -j $(JOBS) >&2
	@$(BUILD)/tests/every_instant/every_instant --jobs $(JOBS) $(INSTANT_FLAGS) $(BUILD)/gcdlcm; \
	  status=$$?; [ $$status -eq 77 ] && exit 0; exit $$status
