# The README's commands: `make run` and `make test`.
BUILD ?= build
# The cores this process may use (affinity and cgroup quota), not those of the host.
JOBS ?= $(shell bash scripts/cores)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build run test test-native test-page test-e2e bench page-graph clean

all: build

bootstrap:
	@bash scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DZV_BUILD_PAGE=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	@ninja -C $(BUILD) -j $(JOBS)

# Without KELVRA_API_URL the chat talks to the local stand-in of the maker API on port 8001.
run: build
	@if [ -z "$$KELVRA_API_URL" ]; then \
	  node tests/standins/maker-api/server.mjs --port 8001 >/dev/null 2>&1 & standin=$$!; \
	  trap 'kill $$standin 2>/dev/null' EXIT INT TERM; \
	  for i in $$(seq 100); do node -e "fetch('http://127.0.0.1:8001/health').then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))" && break; sleep 0.1; done; \
	  $(BUILD)/bin/zentrova-desktop; \
	else \
	  $(BUILD)/bin/zentrova-desktop; \
	fi

# The page's types are checked once, by the test run's page stage, not by its build as well.
test: configure
	@ZV_PAGE_TYPES=checked-later ninja -C $(BUILD) -j $(JOBS)
	@bash scripts/run-tests $(BUILD)

bench: build
	@ninja -C $(BUILD) -j $(JOBS) bench/all
	@bash scripts/run-bench $(BUILD)

# The page's features and the imports between them, for Graphviz (`dot -Tsvg`).
page-graph: bootstrap
	@mkdir -p $(BUILD)
	@cd web && npx depcruise src --output-type dot >../$(BUILD)/page-graph.dot
	@echo "$(BUILD)/page-graph.dot"

clean:
	rm -rf $(BUILD) web/dist
