# `make check-instant`: a fault signal at every instruction boundary of a run. The checker runs
# $(BUILD)/gcdlcm under ptrace, brings a fresh run to each boundary k in turn, gives it a fault
# signal there and judges what it leaves against the signal-free run: every point of the single
# modes (pipe, terminal, abc; each fault signal of process/fault_table.h; writes the kernel takes
# only in part), and in the pair modes, at every 8th point and each after a system call, a second fault
# signal at every step of the first one's handler. It prints per mode the points (or pairs),
# passes and run time, and every failing point with its routine and offset. A machine that
# cannot trace a child, or has no pseudo-terminal for the terminal modes (exit status 77), skips
# it (or those modes), and the stage says that it skipped, with the checker's reasons.
# INSTANT_FLAGS narrows it: "--mode abc" for one mode, "--sample 7" for every seventh point,
# "--pair-stride 32" for fewer first points, "--show K [--second J]" for what point K (with the
# second signal at step J) leaves.
INSTANT_FLAGS ?=

.PHONY: check-instant
check-instant:
	@tools/require test
	@$(MAKE) configure
	@cmake --build $(BUILD) --target every_instant gcdlcm -j $(JOBS) >&2
	@{ $(BUILD)/tests/every_instant/every_instant --jobs $(JOBS) $(INSTANT_FLAGS) $(BUILD)/gcdlcm; \
	  echo $$? >$(BUILD)/instant.status; } | tee $(BUILD)/instant.out; status=$$(cat $(BUILD)/instant.status); \
	  [ $$status -eq 77 ] || exit $$status; \
	  why=$$(sed -n 's/: skipped, /: /p' $(BUILD)/instant.out | paste -sd ';'); \
	  $(call check_skipped,check-instant,"$$why")
