# `make install` (PREFIX, DESTDIR) builds the program and runs the install rules of
# CMakeLists.txt from the build folder: the program, gcdlcm-symbolize, the manual pages, the
# copyright and the documents, under $(DESTDIR)$(PREFIX). It needs nothing that building does not.
# `make install-strip` installs the program stripped, and its debug information under
# lib/debug/.build-id, where gcdlcm-symbolize finds it.
# `make uninstall` (same DESTDIR and PREFIX) removes what the installs there wrote, and the
# folders they made, as $(INSTALL_RECORD) lists them, and nothing outside $(DESTDIR)$(PREFIX);
# that record lies beside the build folder, not in it, so `make clean` does not lose it.
# Under sudo the build runs as the tree's owner (the Makefile's AS_TREE_OWNER), and only the
# install as root, so that nothing in the tree becomes root's.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALL_RECORD ?= install_manifest.txt

# PREFIX and DESTDIR are paths: their text reaches packaging/install as it was given, through the
# environment, so that neither make nor the shell reads a `$`, a backquote, a quote or a newline
# in it.
# The GNU Coding Standards' `prefix` is taken for PREFIX. Their names of the folders under it
# would part the files from where gcdlcm-symbolize and man look for them, and are refused.
GNU_INSTALL_FOLDERS := exec_prefix bindir libdir datarootdir datadir mandir man1dir docdir
given = $(filter command line,$(origin $(1)))
path_of = $(if $(filter command line environment override,$(origin $(1))),$(value $(1)),$($(1)))
INSTALL_PREFIX := $(if $(call given,prefix),$(value prefix),$(call path_of,PREFIX))
INSTALL_DESTDIR := $(call path_of,DESTDIR)
comma := ,
GIVEN_FOLDERS := $(strip $(foreach name,$(GNU_INSTALL_FOLDERS),$(if $(call given,$(name)),$(name))))
ifneq ($(GIVEN_FOLDERS),)
INSTALL_REFUSED := not taken: $(subst $() ,$(comma) ,$(GIVEN_FOLDERS)). gcdlcm installs under PREFIX (or \
  prefix) into bin/, share/man/man1/, share/doc/gcdlcm/ and lib/debug/, where gcdlcm-symbolize \
  finds its debug files: give PREFIX and DESTDIR alone
else ifneq ($(and $(call given,prefix),$(call given,PREFIX)),)
ifneq ($(value prefix),$(value PREFIX))
INSTALL_REFUSED := prefix and PREFIX name two places: give one of them
endif
endif

.PHONY: install install-strip uninstall install-arguments
install install-strip uninstall: export GCDLCM_DESTDIR := $(INSTALL_DESTDIR)
install install-strip uninstall: export GCDLCM_PREFIX := $(INSTALL_PREFIX)
install install-strip uninstall: export GCDLCM_INSTALL_RECORD := $(INSTALL_RECORD)

install-arguments:
	$(if $(INSTALL_REFUSED),@echo 'make $(firstword $(filter install install-strip uninstall,$(MAKECMDGOALS)) install): $(INSTALL_REFUSED)' >&2; exit 2)

install install-strip: install-arguments
	@tools/require build
	@$(AS_TREE_OWNER) $(MAKE) all
	@packaging/install $(if $(filter install-strip,$@),--strip) $(BUILD) "$$GCDLCM_DESTDIR" "$$GCDLCM_PREFIX" \
	  "$$GCDLCM_INSTALL_RECORD"

uninstall: install-arguments
	@packaging/install --uninstall "$$GCDLCM_DESTDIR" "$$GCDLCM_PREFIX" "$$GCDLCM_INSTALL_RECORD"
