# `make check-emulator`: the program under another Debian release's emulator. The emulated cases
# of the end-to-end tests (EndToEnd/Emulated: the dialogue, 0 and 0, a SIGSEGV sent during a
# read, standard output /dev/full), which `make test` runs under this machine's qemu-user, run
# again in a fresh root of EMULATOR_RELEASE with that release's qemu-user, each emulated run
# compared byte for byte with the same run made natively. The program and the test binary are
# this build's, the program at the path the test binary names it by.
EMULATOR_RELEASE ?= trixie
EMULATOR_TESTS := $(BUILD)/tests/end_to_end/end_to_end_tests

.PHONY: check-emulator
check-emulator: check-tools
	@$(MAKE) configure
	@cmake --build $(BUILD) --target gcdlcm end_to_end_tests -j $(JOBS)
	@program=$$(realpath $(BUILD)/gcdlcm) tests=$$(realpath $(EMULATOR_TESTS)) \
	  tests/packaging/debian_root.sh $(BUILD) $(EMULATOR_RELEASE) run emulator sh -c \
	  'mkdir -p "$$ROOT$${program%/*}" && cp "$$program" "$$ROOT$$program" && \
	   cp "$$tests" "$$ROOT/tmp/end_to_end_tests" && \
	   test -x "$$ROOT/usr/bin/qemu-x86_64" && chroot "$$ROOT" qemu-x86_64 --version | head -n 1 && \
	   chroot "$$ROOT" /tmp/end_to_end_tests --gtest_filter="EndToEnd/Emulated.*" --gtest_brief=1'
