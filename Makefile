# Sorvanta: `make run` starts the application, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build run test test-host test-ui bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/host/sorvanta

test-host: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-ui: build
	@cd ui && npm run typecheck --silent && LUMERAY_SQL_HARNESS=$(abspath $(BUILD))/host/tests/sql_bridge_stdio npm test --silent && npm run test:e2e --silent

test: test-host test-ui

# Timings, not part of `make test`.
bench: build
	@cd ui && LUMERAY_SQL_HARNESS=$(abspath $(BUILD))/host/tests/sql_bridge_stdio npx vite-node bench/search.bench.ts

clean:
	rm -rf $(BUILD)
