# `make install` (PREFIX, DESTDIR) and `make uninstall`: the stripped program and its manual page.
PREFIX ?= /usr/local
DESTDIR ?=
INSTALLED_FILES = bin/gcdlcm share/man/man1/gcdlcm.1

.PHONY: install uninstall
install: $(BUILD)/gcdlcm
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	@for file in $(INSTALLED_FILES); do rm -fv "$(DESTDIR)$(PREFIX)/$$file"; done
