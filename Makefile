# make test: installs what is missing, builds (plain and TSan with g++, ASan+UBSan with
#            clang and its thread-safety analysis), runs every test, builds and checks
#            the Debian package, and runs each fuzz target for FUZZ_SECONDS.
# make package: the Debian package in build/package (make install: the same files
#            below PREFIX, default /usr/local; make try-package [FROM=older.deb]:
#            installs, upgrades, removes and purges it under a real systemd).
# make soak: builds the plain tree and runs gripperd with the simulators under a
#            steady mixed load, line faults, a misbehaving robot side and the
#            gateway's faults for SOAK_MINUTES (default 60), starting the daemon
#            again when it ends as packaging/gripperd.service.in says; writes
#            bench/results/soak-<date>-<commit>.md. Not part of make test.
# make bench: builds the plain tree and measures what the daemon costs, each figure
#            beside a reference measured in the same run (BENCH_ARGS: --rounds N,
#            --only one-shot,serial, --quick 1); writes bench/results/<date>-<commit>.md
#            with a plot. Not part of make test.
# make test-i686: builds the 32-bit static tree (build-i686, cmake/i686.cmake) and
#            runs its tests, natively or under qemu-i386-static where the kernel
#            refuses 32-bit programs. Not part of make test yet.
# make run:  builds and runs a simulated robot cell: gripperd with gripper-sim and
#            robot-sim, the daemon's ports on this machine's loopback (SCENARIO=file:
#            gripper-sim plays the file's timed steps).
JOBS ?= $(shell nproc)
# ccache keys on paths relative to the checkout, so a clean clone elsewhere reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Ninja finds an up-to-date tree up to date in a second, where CMake's makefiles
# take several; a tree configured before keeps the generator it has.
export CMAKE_GENERATOR ?= Ninja

FUZZ_SECONDS ?= 20
FUZZ_TARGETS = $(notdir $(wildcard tests/fuzz/corpus/*))

PREFIX ?= /usr/local

.PHONY: test-all soak bench prove-timing install package check-package try-package check-layering check-format format run-bare all deps build build-asan build-tsan build-fuzz test test-plain test-asan test-tsan fuzz run clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# The ASan tree is the clang build: so both compilers build everything in make test
# without a fourth tree, and clang's -Wthread-safety checks the lock annotations.
build-asan: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 -DSANITIZE=address
	cmake --build build-asan -j $(JOBS)

build-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_FLAGS) -DSANITIZE=thread
	cmake --build build-tsan -j $(JOBS)

# The 32-bit static tree (cmake/i686.cmake): what the arm's control computer runs.
# Not part of make test yet: its suite does not pass whole (see test-i686).
build-i686: deps
	cmake -S . -B build-i686 $(CMAKE_FLAGS) -DGRIPPERD_ARCH=i686
	cmake --build build-i686 -j $(JOBS)

build-fuzz: deps
	cmake -S . -B build-fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++-14 -DSANITIZE=fuzz -DGRIPPERD_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)

# Each fuzz target runs a short while from its seed corpus (tests/fuzz/corpus/<target>),
# all of them at once: they share the cores for the same FUZZ_SECONDS rather than
# queueing. An input that makes a parser loop fails the run after 10 s, not
# libFuzzer's 20 minutes.
fuzz: build-fuzz
	@for t in $(FUZZ_TARGETS); do mkdir -p build-fuzz/corpus/$$t; done
	@echo "fuzz: $(FUZZ_TARGETS), $(FUZZ_SECONDS) s each, side by side"
	@pids=""; for t in $(FUZZ_TARGETS); do \
		build-fuzz/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
			build-fuzz/corpus/$$t tests/fuzz/corpus/$$t > build-fuzz/$$t.log 2>&1 & pids="$$pids $$!:$$t"; \
	done; status=0; for p in $$pids; do \
		wait $${p%%:*} || { t=$${p#*:}; echo "fuzz: $$t failed"; tail -n 40 build-fuzz/$$t.log; status=1; }; \
	done; exit $$status

# cpus.json gives ctest ten "cpus" slots per core, and each case takes the tenths
# of a core it keeps busy (tests/CMakeLists.txt): eight for a unit case, two for
# a case that mostly waits on the daemon, half of that in the plain tree. So the
# cores stay full, and never more than full, with up to TEST_JOBS cases at once.
TEST_JOBS ?= $(shell echo $$(( 8 * $(JOBS) )))
# A tree configured without its tests fails rather than passing with nothing run.
CTEST = ctest --output-on-failure --no-tests=error -j $(TEST_JOBS) --resource-spec-file cpus.json
cpu_slots_sh = printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %s}]}]}\n' $$(( 10 * $(JOBS) )) > $(1)/cpus.json
# Each sanitizer reads only its own options, so every tree runs with all of them.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
define cpu_slots
	@$(call cpu_slots_sh,$(1))
endef

test-plain: build
	$(call cpu_slots,build)
	cd build && $(CTEST)

test-asan: build-asan
	$(call cpu_slots,build-asan)
	cd build-asan && $(SANITIZER_ENV) $(CTEST)

test-tsan: build-tsan
	$(call cpu_slots,build-tsan)
	cd build-tsan && $(SANITIZER_ENV) $(CTEST)

# Natively where the kernel runs 32-bit programs, else each test program under
# qemu-i386-static (the configure step finds out which).
test-i686: build-i686
	$(call cpu_slots,build-i686)
	cd build-i686 && $(CTEST)

# The three trees' cases in one ctest (build-all holds only the list of trees and
# what ctest records): the cores are shared among all of them, so one tree's
# waiting cases run beside another's busy ones, and the minute-long cases of the
# three trees run at once rather than one tree after the other. A sanitizer tree's
# cases are named after it ("asan/...", "tsan/...").
TEST_TREES = build build-asan build-tsan
test-all: $(TEST_TREES)
	@mkdir -p build-all
	@printf 'subdirs("%s")\n' $(addprefix $(CURDIR)/,$(TEST_TREES)) > build-all/CTestTestfile.cmake
	$(call cpu_slots,build-all)
	cd build-all && $(SANITIZER_ENV) $(CTEST)

# The tests whose outcome depends on timing between the daemon and a simulator,
# five times in a row in each build while stress-ng keeps every core busy. Not
# part of make test: it proves the tests rather than the code, and takes a while.
TIMING_TESTS = daemon_e2e_test|daemon_with_sim_e2e_test|iolink_sim_test|integration_test|OnSim|ALongCheck|ReplyRecord|Attempts
prove-timing: build build-asan build-tsan
	@set -e; for b in build build-asan build-tsan; do \
		echo "prove-timing: $$b, five rounds under stress-ng --cpu $(JOBS)"; \
		stress-ng --cpu $(JOBS) --timeout 4h --quiet & load=$$!; \
		$(call cpu_slots_sh,$$b); \
		(cd $$b && $(SANITIZER_ENV) $(CTEST) -R '$(TIMING_TESTS)' --repeat until-fail:5) \
			|| { kill $$load; exit 1; }; \
		kill $$load; wait $$load || true; \
	done

# The layering and format checks first: they take seconds and say more than a
# link error. (Every build runs the layering check too.)
test: check-layering check-format test-all check-package fuzz

check-layering:
	@scripts/check-layering

check-format: deps
	@scripts/check-format

# Lays out every C++ file as .clang-format says (never the CMake files).
format:
	@scripts/check-format --fix

# A simulated robot cell (gripper-sim, robot-sim, gripperd) on this machine's own
# network; stop it with Ctrl-C. SCENARIO=file: gripper-sim plays the file's timed steps
# (gripper-sim --help).
SCENARIO ?=
run: build
	@scripts/run-cell build $(SCENARIO)

# The soak runs in the test sandbox (a private network and /dev): the daemon's
# fixed ports and /dev/ttyTool are its own. The daemon's output stays in build/soak.
SOAK_MINUTES ?= 60
soak: build
	@rm -rf build/soak && mkdir -p build/soak bench/results
	scripts/sandbox --path-dir build/tools/robot-sim/bin --workdir build/soak -- \
		$(CURDIR)/build/bench/soak --minutes $(SOAK_MINUTES) --gripperd $(CURDIR)/build/src/daemon/gripperd \
		--report-dir $(CURDIR)/bench/results --workdir $(CURDIR)/build/soak \
		--commit $$(git rev-parse --short HEAD) --unit $(CURDIR)/packaging/gripperd.service.in

BENCH_ARGS ?=
bench: build
	@rm -rf build/bench-run && mkdir -p build/bench-run bench/results
	scripts/sandbox --path-dir build/tools/robot-sim/bin --workdir build/bench-run -- \
		$(CURDIR)/build/bench/bench --gripperd $(CURDIR)/build/src/daemon/gripperd \
		--minimal-server $(CURDIR)/build/bench/minimal_server \
		--redis-server "$$(command -v redis-server || echo redis-server)" \
		--micro-benchmark $(CURDIR)/build/bench/micro_bench --report-dir $(CURDIR)/bench/results \
		--workdir $(CURDIR)/build/bench-run --commit $$(git rev-parse --short HEAD) $(BENCH_ARGS)

# The daemon alone: with no serial device it ends with status 3 after about 4 s.
run-bare: build
	scripts/sandbox --path-dir build/tools/robot-sim/bin -- $(CURDIR)/build/src/daemon/gripperd

# What the package holds (programs, unit, manual pages, completions), below
# $(DESTDIR)$(PREFIX), from the same install rules as the package.
install: build
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

# The Debian package, build/package/gripperd_<version>_<arch>.deb.
package: build
	rm -rf build/package
	cd build && cpack
	@ls build/package/*.deb

# lintian, the unit as the package installs it, the manual pages, the installed
# gripperctl (scripts/check-package).
check-package: package
	scripts/check-package build/package/*.deb

# The package installed, used, upgraded, removed and purged under a real systemd,
# in a Debian system booted with systemd-nspawn (scripts/try-package; needs root
# and the network). FROM=older.deb installs that first and upgrades it to this
# build. Not part of make test.
FROM ?=
try-package: package
	scripts/try-package build $(if $(FROM),$(FROM) )$$(ls build/package/*.deb)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-all build-i686
