# Sorvanta: `make run` starts the application, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The UI's edition: "dev" unless SORVANTA_MANAGED_BASE names the managed service (https, or http
# on a loopback address); with both given, the shipped "consumer" edition.
SORVANTA_EDITION ?=
SORVANTA_MANAGED_BASE ?= $(VITE_SORVANTA_MANAGED_BASE)

.PHONY: all bootstrap configure build run test test-host test-ui bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) \
	  -DSORVANTA_EDITION="$(SORVANTA_EDITION)" -DSORVANTA_MANAGED_BASE="$(SORVANTA_MANAGED_BASE)" >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/host/sorvanta

test-host: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests cover both editions; the browser tests run on the shipped edition's bundle, built
# beside the embedded one, and the dev edition's road tests on the embedded bundle when it is the dev
# edition.
DEV_DIST_VARIABLE = $(if $(or $(SORVANTA_MANAGED_BASE),$(filter consumer,$(SORVANTA_EDITION))),,SORVANTA_E2E_DEV_DIST=$(abspath $(BUILD))/ui-dist)
test-ui: build
	@cmake --build $(BUILD) --target ui_consumer_dist
	@cd ui && npm run typecheck --silent && LUMERAY_SQL_HARNESS=$(abspath $(BUILD))/host/tests/sql_bridge_stdio npm test --silent \
	  && SORVANTA_E2E_DIST=$(abspath $(BUILD))/ui-consumer $(DEV_DIST_VARIABLE) npm run test:e2e --silent

test: test-host test-ui

# Timings, not part of `make test`: every registered benchmark program (scripts/bench), the
# library's list, search and import timings first, with one table of figures against their
# references. The long-answer benchmark runs on the browser tests' bundle.
bench: build
	@cmake --build $(BUILD) --target ui_consumer_dist
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
