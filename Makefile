# KAVRO Pro: `make run` starts the window, `make test` runs every test.
BUILD_DIR ?= build
ASAN_DIR  ?= build-asan
TSAN_DIR  ?= build-tsan
BENCH_DIR ?= build-bench
FUZZ_DIR  ?= build-fuzz
# Seconds each fuzz target runs under `make fuzz`; the smoke inside `make test` runs each for
# FUZZ_SMOKE_SECONDS.
FUZZ_SECONDS ?= 180
FUZZ_SMOKE_SECONDS ?= 30
JOBS      ?= $(shell nproc)
CMAKE_FLAGS ?=

# With CI=true in the environment, warnings become errors (-DKAVRO_WERROR=ON);
# KAVRO_CI_WERROR=0 turns that off for a run.
KAVRO_CI_WERROR ?= 1
ifeq ($(CI)-$(KAVRO_CI_WERROR),true-1)
CMAKE_FLAGS += -DKAVRO_WERROR=ON
endif

.PHONY: all deps build run test check test-sanitize test-tsan fuzz-build fuzz fuzz-smoke bench clean check-layers format format-check tidy

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/kavro_pro

# Normal build first, then the same tests under ASan + UBSan, then a short run of each fuzz target.
test: check test-sanitize fuzz-smoke

check: build
	scripts/run-tests $(BUILD_DIR)

# Leaks are looked for: tests/lsan.supp lists the libraries whose process-lifetime allocations
# LeakSanitizer cannot see referenced, each with its reason; nothing of the project is left out.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)
	$(ASAN_ENV) scripts/run-tests $(ASAN_DIR)

# The same tests under ThreadSanitizer (RelWithDebInfo at -O1). tests/tsan.supp says why each
# library in it is left out; the build step needs the options too, since it runs the instrumented
# install-data generator and each test binary's test listing.
TSAN_ENV = TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
TSAN_OPT_FLAGS = -O1 -g -DNDEBUG
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_TSAN=ON \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(TSAN_OPT_FLAGS)" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(TSAN_OPT_FLAGS)" \
	  $(CMAKE_FLAGS)
	$(TSAN_ENV) cmake --build $(TSAN_DIR) -j $(JOBS)
	$(TSAN_ENV) scripts/run-tests $(TSAN_DIR)

# The libFuzzer targets (clang, ASan + UBSan) and their generated seed corpus.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRO_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# Every target for FUZZ_SECONDS; corpus and findings stay in fuzz-findings/ (not committed).
fuzz: fuzz-build
	scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) fuzz-findings

# The CI smoke: each target briefly, from the seeds and the kept cases, in a fresh folder.
fuzz-smoke: fuzz-build
	rm -rf $(FUZZ_DIR)/smoke
	scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SMOKE_SECONDS) $(FUZZ_DIR)/smoke

# Also a ctest test (check_layers): every include under src/ follows the table src/layers.txt.
check-layers:
	scripts/check-layers --allow scripts/layer-exceptions

# Sources the formatter owns.
FORMAT_FILES = $(shell find src tests bench tools fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# Rewrites the sources in the .clang-format style.
format: deps
	clang-format -i $(FORMAT_FILES)

# Fails, listing each place, when a source is not in the .clang-format style; changes nothing.
format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# clang-tidy (.clang-tidy) over the normal build's compile_commands.json (the build `make test`
# makes): fails on any finding, fixes nothing.
tidy: build
	scripts/tidy $(BUILD_DIR) $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DKAVRO_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS) --target kavro_bench
	$(BENCH_DIR)/bench/kavro_bench

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR) $(FUZZ_DIR)
