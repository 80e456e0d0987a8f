# The two commands of README.md: `make run` and `make test`; besides them the
# checking builds: `make check-asan` (the whole suite built with clang under
# ASan+UBSan, assertions on: the C++ suites, then the page's tests against the
# command driver and test server of that build) and `make check-threads` (the
# runtime, client and test-server suites under TSan); `make check-flaky` runs
# every suite (the C++ suites and the real-window tests through CTest, then the
# page's browser tests) FLAKY_RUNS times while every core is busy and names any
# test that failed once; `make fuzz` runs each fuzz target for
# FUZZ_SECONDS (scripts/run-fuzz); `make lint` checks the layout
# (.clang-format) and runs clang-tidy (.clang-tidy) over everything compiled.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The developer build signs in to the local vault test server that `make run`
# starts (on PORT: `make run PORT=9000`); a release build leaves the built-in
# https address in place.
PORT ?= 8787
LOCAL_SERVER ?= http://127.0.0.1:$(PORT)
# CI builds with warnings as errors (WERROR=ON).
WERROR ?= OFF
CMAKE_FLAGS ?= -DZORVIC_DEFAULT_SERVER=$(LOCAL_SERVER) -DZORVIC_WERROR=$(WERROR)

# The checking builds use clang (installed by scripts/install-deps), so they
# also compile the project with the second compiler, assertions on. The
# ASan+UBSan build is not optimised (-O0: a quarter less to compile than -O1,
# the key derivation excepted, see core/CMakeLists.txt), and its reports need
# only functions, files and lines, so it carries line tables alone (a tenth
# less to compile than full -g, and half the disk). The TSan build, much
# slower to run unoptimised, keeps -O1 and full -g, whose qualified function
# names its suppressions match.
CLANG_VERSION ?= 16
CHECK_FLAGS = -DZORVIC_DEFAULT_SERVER=$(LOCAL_SERVER) -DZORVIC_WERROR=$(WERROR) \
  -DCMAKE_C_COMPILER=clang-$(CLANG_VERSION) -DCMAKE_CXX_COMPILER=clang++-$(CLANG_VERSION) \
  -DZORVIC_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
check_debug = "-DCMAKE_C_FLAGS_DEBUG=$(1)" "-DCMAKE_CXX_FLAGS_DEBUG=$(1)"
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
THREAD_SUITES = core_runtime_tests client_tests test_server_tests

.PHONY: all deps configure build test run bench soak screenshots window-screenshots clean check-asan check-threads check-flaky fuzz lint

all: build

deps:
	./scripts/install-deps

# The tests and benchmarks are configured on explicitly: `make run` turns them
# off in the same build folder.
configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DZORVIC_TESTS=ON -DZORVIC_BENCHMARKS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	./scripts/run-tests $(BUILD_DIR)

# The app against the local vault test server, whose development vault is
# kept under the user's data folder (see scripts/run-app). It installs, builds
# and starts only those two programs and what they need: the packages of
# `install-deps --run` (no GoogleTest, node or chromium), a configuration
# without the tests and benchmarks (which need packages of their own), and
# nothing built but its targets. The build folder is `make test`'s too: the
# next `make build` or `make test` configures the tests on again, and what
# either built is kept.
RUN_TARGETS = zorvic-desktop zorvic-test-server
run:
	./scripts/install-deps --run
	cmake -S . -B $(BUILD_DIR) -G Ninja -DZORVIC_TESTS=OFF -DZORVIC_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	./scripts/run-app $(BUILD_DIR) $(PORT)

bench: build
	./scripts/run-benchmarks $(BUILD_DIR)

# The real window's web process over SOAK_CYCLES (500) cycles of use alone,
# as `make bench` measures it last, then the desktop process across
# SOAK_UNLOCKS (20) lock and unlock cycles with SOAK_UNLOCK_SECRETS (50,000)
# secrets (scripts/soak_window.py; 0 leaves either out).
SOAK_CYCLES ?= 500
SOAK_UNLOCKS ?= 20
SOAK_UNLOCK_SECRETS ?= 50000
soak: build
	SOAK_CYCLES=$(SOAK_CYCLES) SOAK_UNLOCKS=$(SOAK_UNLOCKS) SOAK_UNLOCK_SECRETS=$(SOAK_UNLOCK_SECRETS) \
	  xvfb-run -a -s "-screen 0 1600x1200x24" python3 scripts/soak_window.py $(BUILD_DIR)

# The page's screens in every look and theme, as PNG files in $(BUILD_DIR)/screenshots.
screenshots: build
	ZORVIC_BUILD_DIR=$(abspath $(BUILD_DIR)) node desktop/ui-tests/harness/screenshots.js $(abspath $(BUILD_DIR))/screenshots

# The same page in the real WebKitGTK window, in every look and theme, as PNG
# files in $(BUILD_DIR)/window-screenshots.
window-screenshots: build
	xvfb-run -a -s "-screen 0 1600x1200x24" sh desktop/tests/window/window_screenshots.sh \
	  $(BUILD_DIR)/desktop/zorvic-desktop-window-test $(BUILD_DIR)/testing/server/zorvic-test-server \
	  $(BUILD_DIR)/window-screenshots

check-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja $(CHECK_FLAGS) $(call check_debug,-O0 -gline-tables-only) \
	  -DZORVIC_SANITIZE=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS)
	# The window tests that scan memory run in `make test` only: ASan's
	# quarantine keeps freed blocks as they were, so a scan of its memory means
	# little, and scanning its shadow mappings outlasts the test's time limit.
	./scripts/run-sanitized $(ASAN_DIR) --pages -E '^desktop_window_(lock|leave_.*)$$'

check-threads: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja $(CHECK_FLAGS) $(call check_debug,-O1 -g) \
	  -DZORVIC_SANITIZE=thread -DZORVIC_DESKTOP=OFF
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(THREAD_SUITES)
	./scripts/run-sanitized $(TSAN_DIR) -L '^($(shell echo $(THREAD_SUITES) | tr ' ' '|'))$$'

# Every suite FLAKY_RUNS times back to back under a CPU burner on every core
# (desktop/ui-tests/harness/flaky.js): CTest (every label: the C++ suites and
# the real-window tests under Xvfb), then the browser tests; fails naming each
# test that failed in any run. FLAKY_SUITES picks some (ctest, browser). CI
# runs every suite once, in `make test`.
FLAKY_RUNS ?= 3
FLAKY_SUITES ?= ctest,browser
check-flaky: build
	ZORVIC_BUILD_DIR=$(abspath $(BUILD_DIR)) node desktop/ui-tests/harness/flaky.js --runs $(FLAKY_RUNS) --suites $(FLAKY_SUITES)

# Each fuzz target (fuzz/targets/) under libFuzzer for FUZZ_SECONDS, from the
# checked-in seeds; FUZZ_TARGETS picks some (e.g. FUZZ_TARGETS="url base64").
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) CLANG_VERSION=$(CLANG_VERSION) JOBS=$(JOBS) ./scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_TARGETS)

LINT_DIR ?= build-lint
lint: deps
	CLANG_VERSION=$(CLANG_VERSION) JOBS=$(JOBS) ./scripts/lint $(LINT_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(LINT_DIR)
