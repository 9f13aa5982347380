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

# `make check-instant-releases`: the same checker on the program as the compilers of Debian 13
# (g++ 14) and unstable (g++ 16) build it, each in a fresh build root of its release
# (tests/packaging/release_make.sh), the single modes at every point. The pairs take every
# (INSTANT_PAIR_SPREAD / JOBS)-th point as first points, and each after a system call, so that
# their time stays the same whatever the processors: every 128th on two, every 17th on 15.
# `make check-instant-releases-full` takes the checker's own stride, as check-instant does
# (every eighth). Where a root's checker skips, the stage says that it skipped, with the
# checker's reasons for each release.
INSTANT_RELEASES ?= trixie unstable
INSTANT_PAIR_SPREAD := 256
instant_pair_stride = $(shell s=$$(( $(INSTANT_PAIR_SPREAD) / $(JOBS) )); echo $$(( s > 1 ? s : 1 )))

.PHONY: check-instant-releases check-instant-releases-full check-instant-in-releases
check-instant-releases:
	@$(MAKE) check-instant-in-releases INSTANT_RELEASE_FLAGS="--pair-stride $(instant_pair_stride)"

check-instant-releases-full:
	@$(MAKE) check-instant-in-releases INSTANT_RELEASE_FLAGS=

check-instant-in-releases:
	@set -e; skipped=; for release in $(INSTANT_RELEASES); do \
	  echo "check-instant: $$release, $(JOBS) jobs $(INSTANT_RELEASE_FLAGS)"; \
	  tests/packaging/release_make.sh $(BUILD) $$release check-instant JOBS=$(JOBS) \
	    INSTANT_FLAGS="$(INSTANT_RELEASE_FLAGS) $(INSTANT_FLAGS)"; \
	  log=$(BUILD)/release-$$release-check-instant.log; \
	  grep -E '^(g\+\+ |every_instant: |[a-z-]+: [0-9]+ (first )?points)' $$log | sed "s/^/$$release: /"; \
	  why=$$(sed -n 's/^check-instant: skipped: //p' $$log | paste -sd ';'); \
	  [ -z "$$why" ] || skipped="$$skipped$${skipped:+; }$$release: $$why"; \
	done; \
	if [ -n "$$skipped" ]; then $(call check_skipped,check-instant-releases,"$$skipped"); fi
