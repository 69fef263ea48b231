# Two entry points on a fresh clone: `make demo` builds the programs alone (no GoogleTest needed) and
# runs a small 3D pipeline, `make test` builds everything and runs every test. `make test-sanitize`
# repeats the tests under ASan/UBSan and the sweep tests under TSan, `make test-clang` builds and tests
# with clang++, and `make same-bits` checks that both compilers' programs store and print the same bits.
JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
THREAD_SANITIZE_BUILD ?= build-tsan
CLANG_BUILD ?= build-clang
# ON turns every compiler warning into an error, in every build below; CI sets it.
SLICELAP_WERROR ?= OFF

.PHONY: all configure programs test test-sanitize test-clang same-bits format format-check demo bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSLICELAP_WERROR=$(SLICELAP_WERROR)

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs make_mask

# A build without GoogleTest has no tests: that is a failure here, not an empty pass.
test: all
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The programs leave what they allocate to process exit, so leak reports are noise here. The tests
# that run the relaxation sweeps (label "sweeps") run once more under the thread sanitizer: no data
# race between the threads of a team.
test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSLICELAP_SANITIZE=ON -DSLICELAP_WERROR=$(SLICELAP_WERROR)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure --no-tests=error -j $(JOBS)
	cmake -S . -B $(THREAD_SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSLICELAP_SANITIZE_THREAD=ON -DSLICELAP_WERROR=$(SLICELAP_WERROR)
	cmake --build $(THREAD_SANITIZE_BUILD) -j $(JOBS) --target sweep_tests
	TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" ctest --test-dir $(THREAD_SANITIZE_BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L '^sweeps$$'

test-clang:
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DSLICELAP_WERROR=$(SLICELAP_WERROR)
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_BUILD) --output-on-failure --no-tests=error -j $(JOBS)

same-bits: all test-clang
	sh tests/same_bits.sh $(BUILD) $(CLANG_BUILD)

# One style for every C++ source, as .clang-format says; CI refuses a tree that differs from it.
SOURCES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES) && echo "format: $(words $(SOURCES)) files as .clang-format says"

demo: programs
	sh examples/demo.sh $(BUILD)

bench: all
	$(BUILD)/bench/kernel_bench

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(THREAD_SANITIZE_BUILD) $(CLANG_BUILD)
