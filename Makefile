# The two commands of README.md: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The developer build signs in to the local vault test server that `make run`
# starts; a release build leaves the built-in https address in place.
LOCAL_SERVER ?= http://127.0.0.1:8787
CMAKE_FLAGS ?= -DZORVIC_DEFAULT_SERVER=$(LOCAL_SERVER)

.PHONY: all deps configure build test run bench screenshots clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	./scripts/run-tests $(BUILD_DIR)

run: build
	./scripts/run-app $(BUILD_DIR)

bench: build
	./scripts/run-benchmarks $(BUILD_DIR)

# The page's screens in every look and theme, as PNG files in $(BUILD_DIR)/screenshots.
screenshots: build
	ZORVIC_BUILD_DIR=$(abspath $(BUILD_DIR)) node desktop/ui-tests/harness/screenshots.js $(abspath $(BUILD_DIR))/screenshots

clean:
	rm -rf $(BUILD_DIR)
