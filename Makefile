# KAVRO Pro: `make run` starts the window, `make test` runs every test.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
BENCH_DIR ?= build-bench
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

# With CI=true in the environment, warnings become errors (-DKAVRO_WERROR=ON);
# KAVRO_CI_WERROR=0 turns that off for a run.
KAVRO_CI_WERROR ?= 1
ifeq ($(CI)-$(KAVRO_CI_WERROR),true-1)
CMAKE_FLAGS += -DKAVRO_WERROR=ON
endif

.PHONY: all deps build run test check test-sanitize bench clean check-layers format format-check tidy

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/kavro_pro

# Normal build first, then the same tests under ASan + UBSan.
test: check test-sanitize

check: build
	scripts/run-tests $(BUILD_DIR)

test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/run-tests $(ASAN_DIR)

# Also a ctest test (check_layers): every include under src/ looks down the layer table.
check-layers:
	scripts/check-layers --allow scripts/layer-exceptions

# Sources the formatter owns.
FORMAT_FILES = $(shell find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# Rewrites the sources in the .clang-format style.
format: deps
	clang-format -i $(FORMAT_FILES)

# Fails, listing each place, when a source is not in the .clang-format style; changes nothing.
format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# clang-tidy (.clang-tidy) over the normal build's compile_commands.json: counts, fixes nothing.
tidy: build
	scripts/tidy $(BUILD_DIR) $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DKAVRO_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target kavro_bench
	$(BENCH_DIR)/bench/kavro_bench

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR)
