# Thin wrapper over CMake. `make run` builds and starts the program on the bundled
# sample; `make test` builds and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
ZLIB_BUILD ?= build-zlib
# WERROR=1 (CI sets it) turns every warning of our own code into an error; a
# user's build leaves it off, so that a newer compiler's new warning does not
# stop it. Exported for scripts/windows_suite.sh and tests/fuzz/run_fuzz.sh.
WERROR ?= 0
export WERROR
WERROR_FLAG = -DTORVAPEX_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

.PHONY: all build run test deps sanitize zlib-test fuzz bench format format-check lint clean
.PHONY: windows windows-test package arm arm-test

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTORVAPEX_BUILD_BENCH=ON \
	  $(WERROR_FLAG)
	cmake --build $(BUILD) -j $(JOBS)

# After the run (ended by Ctrl-C or the end of input), the command that draws the
# sample's report.
run: build
	trap : INT; (cd $(BUILD) && ./torvapex); [ ! -f $(BUILD)/kelbrant-digested.csv ] || \
	  printf "\nDraw the report: tools/torvapex-plot $(BUILD)/kelbrant-digested.csv --window 300-400\n"

# Installs from Debian what the build and the tests need (scripts/install_deps.sh).
deps:
	bash scripts/install_deps.sh

# The Release suite, then the whole suite again under the sanitizers, then the
# file tests again with the zlib inflater, then the Windows and the ARM suites
# under their emulators.
test: deps
	$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory sanitize
	$(MAKE) --no-print-directory zlib-test
	$(MAKE) --no-print-directory windows-test
	$(MAKE) --no-print-directory arm-test

# The gzip input decoded by zlib instead of ISA-L: the text-file tests, the
# kept fuzz inputs, the fault and allocation sweeps (whose session reads a
# compressed genome) and the end-to-end test of compressed genomes.
zlib-test:
	cmake -S . -B $(ZLIB_BUILD) -DCMAKE_BUILD_TYPE=Release -DTORVAPEX_USE_ZLIB=ON \
	  $(WERROR_FLAG)
	cmake --build $(ZLIB_BUILD) -j $(JOBS) --target torvapex torvapex_textio_tests \
	  torvapex_reliability_tests torvapex_fault_sweep_tests \
	  torvapex_allocation_sweep_tests
	cd $(ZLIB_BUILD) && ctest --output-on-failure -j $(JOBS) \
	  -R '^(GzipInput|CompressedFileTest|ReadAhead|TextFileTest|FuzzCorpus)\.|^e2e_compressed$$|FaultSweep|AllocationSweep'

# Every test (the end-to-end ones run the instrumented program) with
# AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer; any report
# fails its test.
sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVAPEX_SANITIZE=ON \
	  $(WERROR_FLAG)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang), FUZZ_SECONDS each.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 15
fuzz:
	bash tests/fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	bash bench/run_bench.sh $(BUILD)

# The 32-bit Windows program, cross-built with mingw-w64:
# $(WINDOWS_BUILD)/torvapex.exe with the sample genome beside it.
WINDOWS_BUILD ?= build-windows
windows:
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(WERROR_FLAG)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target torvapex torvapex-screen

# The zip a Windows user unpacks: the program, the sample and how to use them.
package: windows
	cd $(WINDOWS_BUILD) && cpack -G ZIP

# Every test of the Windows build under wine (skipped, in one line, where the
# cross compiler or wine is missing; TORVAPEX_REQUIRE_WINDOWS=1 fails instead).
windows-test:
	bash scripts/windows_suite.sh $(WINDOWS_BUILD) $(JOBS)

# The Linux program for 64-bit ARM, cross-built with g++-aarch64-linux-gnu and
# linked statically: $(ARM_BUILD)/torvapex and $(ARM_BUILD)/torvapex-screen,
# which run on an aarch64 machine as they are (or here under qemu-aarch64).
ARM_BUILD ?= build-arm
arm:
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux.cmake \
	  -DCMAKE_BUILD_TYPE=Release $(WERROR_FLAG)
	cmake --build $(ARM_BUILD) -j $(JOBS) --target torvapex torvapex-screen

# Every test of the ARM build under qemu-aarch64, then its reports against the
# x86 build's (skipped, in one line, where the cross compiler or qemu is
# missing; TORVAPEX_REQUIRE_ARM=1 fails instead).
arm-test:
	bash scripts/arm_suite.sh $(ARM_BUILD) $(JOBS) $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

# The format check, the layers of src/ (scripts/check_layers.sh) and clang-tidy
# (scripts/lint.sh, in build-lint/); all three run, and any finding fails.
LINT_BUILD ?= build-lint
lint:
	@status=0; \
	$(MAKE) --no-print-directory format-check || status=1; \
	bash scripts/check_layers.sh || status=1; \
	bash scripts/lint.sh $(LINT_BUILD) $(JOBS) || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(ZLIB_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) \
	  $(ARM_BUILD) $(LINT_BUILD)
