# Tovi Steganography: build, run and test entry points.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench install package clean test-sanitize fuzz train-detector

all: build

# The package groups of scripts/install-deps that a target needs. The value
# set on a target holds for its prerequisites too, so `deps` installs them
# before CMake looks for the libraries.
DEPS ?= build
test: DEPS = build test
bench: DEPS = build bench
fuzz: DEPS = build fuzz
package: DEPS = build package

deps:
	@bash scripts/install-deps $(DEPS)

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/tovi

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j $(JOBS)

bench: build
	@set -e; for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done
	@echo "== bench/cli_vs_cp.sh"; bash bench/cli_vs_cp.sh $(BUILD)/bin/tovi-cli
	@echo "== bench/stealth_vs_cp.sh"; bash bench/stealth_vs_cp.sh $(BUILD)/bin/tovi-cli
	@echo "== bench/adaptive_vs_cp.sh"; bash bench/adaptive_vs_cp.sh $(BUILD)/bin/adaptive_driver

# The feature-based check's detector, from the mate-backgrounds photographs
# (fixed seeds: the same photographs give the same file); prints its figures
# on the photographs it never saw. The file is checked in.
train-detector: configure
	@cmake --build $(BUILD) -j $(JOBS) --target train_detector
	$(BUILD)/bin/train_detector src/analysis/SpamDetector.txt

install: build
	cmake --install $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTOVI_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# libFuzzer targets (clang, build-fuzz), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash fuzz/run-fuzzers.sh

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
