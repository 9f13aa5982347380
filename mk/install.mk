# `make install` (PREFIX, DESTDIR) puts on the machine the files of both Debian packages, which it
# builds first as `make package` does: the stripped program, its debug file under
# lib/debug/.build-id, gcdlcm-symbolize, the manual pages, the copyright and the changelog.
# `make uninstall` (same DESTDIR) removes what the last install from this build folder listed in
# its manifest.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_MANIFEST ?= $(BUILD)/install_manifest.txt

.PHONY: install uninstall
install:
	@tools/require package
	@packaging/package $(BUILD) >/dev/null
	@packaging/install $(BUILD) "$(DESTDIR)" "$(PREFIX)" "$(INSTALL_MANIFEST)"

uninstall:
	@packaging/install --uninstall "$(DESTDIR)" "$(INSTALL_MANIFEST)"
