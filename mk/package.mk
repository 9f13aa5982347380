# `make package`: a Debian package through CPack. `make check-reproducible`: two builds of the
# same sources in different folders give byte-identical programs.
.PHONY: package check-reproducible
package: $(BUILD)/gcdlcm
	@tools/require package
	@cd $(BUILD) && cpack --config CPackConfig.cmake >&2
	@ls $(BUILD)/package/*.deb

check-reproducible:
	@tools/require build
	@tests/packaging/check_reproducible.sh
