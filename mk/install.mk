# `make install` (PREFIX, DESTDIR) builds the program and runs the install rules of
# CMakeLists.txt from the build folder: the program, gcdlcm-symbolize, the manual pages, the
# copyright and the documents, under $(DESTDIR)$(PREFIX). It needs nothing that building does not.
# `make install-strip` installs the program stripped, and its debug information under
# lib/debug/.build-id, where gcdlcm-symbolize finds it.
# `make uninstall` (same DESTDIR and PREFIX) removes what the installs there wrote, and the
# folders they made, as $(INSTALL_RECORD) lists them; that record lies beside the build folder,
# not in it, so `make clean` does not lose it.
# Under sudo the build runs as the tree's owner, and only the install as root, so that nothing
# in the tree becomes root's.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_RECORD ?= install_manifest.txt

TREE_OWNER := $(shell stat -c %u .)
AS_TREE_OWNER := $(if $(filter-out 0,$(TREE_OWNER)),$(if $(filter 0,$(shell id -u)),setpriv \
  --reuid=$(TREE_OWNER) --regid=$(shell stat -c %g .) --clear-groups))

.PHONY: install install-strip uninstall
install install-strip:
	@tools/require build
	@$(AS_TREE_OWNER) $(MAKE) all
	@packaging/install $(if $(filter install-strip,$@),--strip) $(BUILD) "$(DESTDIR)" "$(PREFIX)" \
	  "$(INSTALL_RECORD)"

uninstall:
	@packaging/install --uninstall "$(DESTDIR)" "$(PREFIX)" "$(INSTALL_RECORD)"
