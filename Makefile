# Two entry points for a newcomer: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup setup-test configure build run test clean

all: build

setup:
	@bash tools/setup.sh

setup-test:
	@bash tools/setup.sh --test

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Opens the delivery-address screen through the demo host on the sample database.
run: setup build
	@$(BUILD)/bin/zebhost

# Builds and runs every test.
test: setup-test build
	@bash tools/run-tests.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-*
