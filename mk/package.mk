# `make package`: dpkg-buildpackage builds, from debian/, the source package and the Debian
# packages gcdlcm and gcdlcm-dbgsym, all in $(BUILD) (packaging/package says how).
#
# Debian's checkers, each a stage of `make check`, on the packages just built from this tree:
#   make check-lintian       lintian on the .changes, so the source package too: no error, no warning
#   make check-autopkgtest   debian/tests on the installed packages, in a throwaway bookworm root:
#                            first as Debian's archive runs them, with the source package and
#                            gcdlcm alone (the test that needs gcdlcm-dbgsym is skipped), then
#                            with the debug package too
#   make check-unstable      the source package as Debian's archive takes it: built in an unstable
#                            root, unstable's lintian on it (no error, no warning), its program's
#                            build-id that of `make`'s build there, and autopkgtest as above in an
#                            unstable root
#   make check-piuparts      install, remove, reinstall and purge in a clean bookworm root leave
#                            nothing behind
#   make check-reproducible  reprotest: the source package built twice in a bookworm root, the
#                            second time at another time, in another time zone, locale, folder,
#                            file order, home, kernel name and CPU set, under another umask and
#                            as another user, and the packages compared (by diffoscope when they
#                            differ)
# The roots are made by mmdebstrap from the archives that this machine's apt uses and kept as
# tarballs in $(BUILD)/roots (tests/packaging/debian_root.sh); each run has mmdebstrap unpack a
# fresh one, with its own mounts in namespaces of its own, and remove it afterwards. The whole
# output of each is in $(BUILD): lintian.log, autopkgtest-archive.log, autopkgtest.log,
# unstable-build.log, unstable-autopkgtest-archive.log, unstable-autopkgtest.log, piuparts.log,
# reprotest.log.
# The version of the changelog's first entry, read once; by make, not by dpkg-parsechangelog,
# which a new machine may not have before tools/require has installed it.
PACKAGE_VERSION := ${shell sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' debian/changelog}
PACKAGE_CHANGES = $(BUILD)/gcdlcm_$(PACKAGE_VERSION)_amd64.changes
PACKAGE_DSC = $(BUILD)/gcdlcm_$(PACKAGE_VERSION).dsc
PACKAGE_DEB = $(BUILD)/gcdlcm_$(PACKAGE_VERSION)_amd64.deb
DEBIAN_ROOT := tests/packaging/debian_root.sh

# The checkers take the packages that the tree's files made last (make test builds them too) and
# build them again only when a file of the tree is newer.
PACKAGE_INPUTS := $(wildcard $(shell git ls-files --cached --others --exclude-standard 2>/dev/null))
$(PACKAGE_CHANGES): $(PACKAGE_INPUTS)
	@tools/require package
	@packaging/package $(BUILD) >/dev/null

.PHONY: package check-lintian check-autopkgtest check-unstable check-piuparts check-reproducible
package:
	@tools/require package
	@packaging/package $(BUILD) >/dev/null
	@cd $(BUILD) && ls gcdlcm_$(PACKAGE_VERSION).dsc gcdlcm_$(PACKAGE_VERSION).tar.xz \
	  gcdlcm_$(PACKAGE_VERSION)_amd64.deb gcdlcm-dbgsym_$(PACKAGE_VERSION)_amd64.*deb \
	  gcdlcm_$(PACKAGE_VERSION)_amd64.changes | sed 's|^|$(BUILD)/|'

# A stage's output goes to its log, which is shown when it fails.
define logged
{ $(1); } >$(BUILD)/$(2).log 2>&1 || { tail -n 60 $(BUILD)/$(2).log; echo "$(2): all of it in $(BUILD)/$(2).log"; exit 1; }
endef

check-lintian: check-tools $(PACKAGE_CHANGES)
	@lintian --pedantic --display-info --fail-on error,warning $(PACKAGE_CHANGES) >$(BUILD)/lintian.log 2>&1; \
	  status=$$?; grep -v 'running with root privileges' $(BUILD)/lintian.log; \
	  [ $$status -eq 0 ] || { echo "check-lintian: errors or warnings above"; exit 1; }
	@echo "check-lintian: no error, no warning"

# The tests run as a user of the root's, "tester", as they would on a machine that installed the
# packages, after apt has brought the root up to date and installed what they depend on.
# autopkgtest's status 2 means that a test was skipped, which only the archive's run may do, and
# only to the test that needs the debug package: the archive's run, given the source package and
# gcdlcm, has no gcdlcm-dbgsym to install; the full run, given the .changes, has both packages.
#   $(call AUTOPKGTEST,RELEASE,OUTPUT,ARGUMENTS,AFTER)
AUTOPKGTEST = $(DEBIAN_ROOT) $(BUILD) $(1) run base sh -c 'autopkgtest --user tester \
  --apt-upgrade --output-dir $(BUILD)/$(2) $(3) -- chroot "$$ROOT" $(4)'
# The archive's run skips the test that needs the debug package, and only that one; the full run
# passes every test.
define autopkgtest_runs # RELEASE, PACKAGES' FOLDER, OUTPUT
@rm -rf $(BUILD)/$(3) $(BUILD)/$(3)-archive
@$(call logged,$(call AUTOPKGTEST,$(1),$(3)-archive,$(2)/$(notdir $(PACKAGE_DSC)) $(2)/$(notdir $(PACKAGE_DEB)),|| [ $$? -eq 2 ]),$(3)-archive)
@summary=$(BUILD)/$(3)-archive/summary; sed 's/^/check-$(3): archive: /' $$summary; \
  grep -qE '^symbolized-report +SKIP' $$summary && ! grep -vqE '^(symbolized-report +SKIP|[a-z-]+ +PASS)' $$summary || \
  { echo "check-$(3): the archive's run failed a test, or skipped one that must run"; exit 1; }
@$(call logged,$(call AUTOPKGTEST,$(1),$(3),$(2)/$(notdir $(PACKAGE_CHANGES))),$(3))
@sed 's/^/check-$(3): /' $(BUILD)/$(3)/summary; ! grep -vqE '^[a-z-]+ +PASS' $(BUILD)/$(3)/summary || \
  { echo "check-$(3): a test did not pass"; exit 1; }
endef
check-autopkgtest: check-tools $(PACKAGE_CHANGES)
	$(call autopkgtest_runs,bookworm,$(BUILD),autopkgtest)

# As Debian's archive takes the source package, in unstable roots: built there, checked by that
# lintian, its program compared with `make`'s by build-id, then autopkgtested there as above.
check-unstable: check-tools $(PACKAGE_CHANGES)
	@$(call logged,tests/packaging/archive_build.sh $(BUILD) unstable,unstable-build)
	@sed -n 's/^archive: /check-unstable: /p' $(BUILD)/unstable-build.log
	$(call autopkgtest_runs,unstable,$(BUILD)/unstable,unstable-autopkgtest)

# piuparts unpacks the base root itself, keeps the archives that mmdebstrap gave it, and mounts
# in it, in a mount namespace of its own.
check-piuparts: check-tools $(PACKAGE_CHANGES)
	@$(DEBIAN_ROOT) $(BUILD) bookworm base >/dev/null
	@$(call logged,unshare --mount --fork piuparts --basetgz=$$($(DEBIAN_ROOT) $(BUILD) bookworm base) \
	  --keep-sources-list --distribution=bookworm --tmpdir=$(BUILD)/roots \
	  --no-upgrade-test --install-remove-install $(PACKAGE_CHANGES),piuparts)
	@grep -E 'INFO: PASS' $(BUILD)/piuparts.log | sed 's/^.*INFO: /check-piuparts: /'

# Bookworm's sudo runs a command only on a host named as the one given with -h, and reprotest's
# user variation asks for localhost: the builds run where the host is named so, in the UTS
# namespace that mmdebstrap runs them in, and the host name is not varied.
REPROTEST_VARY := --vary=-domain_host --vary=user_group.available+=builder:builder \
  --vary=time.faketimes+=+398days+7hours
check-reproducible: check-tools $(PACKAGE_CHANGES)
	@rm -rf $(BUILD)/reprotest
	@$(call logged,$(DEBIAN_ROOT) $(BUILD) bookworm run build sh -c \
	  'hostname localhost && echo "127.0.0.1 localhost" >"$$ROOT/etc/hosts" && \
	   reprotest --verbosity 1 $(REPROTEST_VARY) --store-dir $(BUILD)/reprotest \
	     $(BUILD)/gcdlcm_$(PACKAGE_VERSION).dsc -- chroot "$$ROOT"',reprotest)
	@sed -n '/^Reproduction successful/,$$p' $(BUILD)/reprotest.log | grep -E '^[0-9a-f]{64} ' | \
	  sed 's/^/check-reproducible: same bytes: /'
