# The test command's stages as the graph they are, for GNU make: a target a stage, whose
# prerequisites are the stages whose output it reads; tests/run.sh runs it with -j, and
# tests/stage.sh runs each stage with its log. A stage starts as soon as what it needs is
# done, in the order listed here among those ready: the longest paths first.
STAGE := bash tests/stage.sh

# The package and its Debian 12 root lead the longest path (deb, then autopkgtest); the
# release build is what most stages read. make starts, of the stages that are ready, the
# first listed here.
ALL := debian-root deb autopkgtest deb-13 release-build cross-fetch release modules modules-13 \
  windows fuzz \
  arm64 armhf s390x ppc64el i386 mips64el \
  clang sanitize reproducible shared-runtime artifacts oracle configure checks

all: $(ALL)

# Needs nothing.
configure checks debian-root deb deb-13 release-build cross-fetch reproducible:
	@$(STAGE) $@

# Reads the release build: its runner, its libraries for the tests, its test locales, its
# binary.
release clang shared-runtime sanitize windows fuzz modules modules-13: release-build
	@$(STAGE) $@

# Reads the release build's sandbox libraries, which its decision is linked from.
oracle: release-build
	@$(STAGE) $@

# Reads the release build and the C libraries fetched for every target.
arm64 armhf s390x ppc64el i386 mips64el: release-build cross-fetch
	@$(STAGE) $@

# Compares the release build with the package.
artifacts: release-build deb
	@$(STAGE) $@

autopkgtest: deb debian-root
	@$(STAGE) $@

.PHONY: all $(ALL)
