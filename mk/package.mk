# `make package`: the Debian packages gcdlcm and gcdlcm-dbgsym, in $(BUILD)/package.
# `make check-lintian`: lintian passes both with no error and no warning.
# `make check-reproducible`: two builds of the same sources, in two folders and at different
# times, give byte-identical programs and packages.
PACKAGE_DIR = $(BUILD)/package

.PHONY: package check-lintian check-reproducible
package: $(BUILD)/gcdlcm
	@tools/require package
	@rm -rf $(PACKAGE_DIR)
	@packaging/build-debs $(BUILD) $(PACKAGE_DIR)

check-lintian: $(BUILD)/gcdlcm
	@tools/require package
	@tests/packaging/lintian_test.sh $(CURDIR) $(BUILD)

check-reproducible:
	@tools/require package
	@tests/packaging/check_reproducible.sh
