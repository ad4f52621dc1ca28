# The README's commands. Each installs what is missing, configures and builds.
BUILD    ?= build
BUILD_SAN ?= build-sanitize
RUNDIR   ?= run
EXAMPLE  ?= examples/cube
JOBS     ?= $(shell nproc)

.PHONY: all deps build run test test-sanitize test-slow bench clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Solves the bundled example in a scratch folder.
run: build
	@rm -rf $(RUNDIR) && mkdir -p $(RUNDIR)
	@cp $(EXAMPLE)/input.dat $(EXAMPLE)/input.fmm $(RUNDIR)/
	cd $(RUNDIR) && ../$(BUILD)/elastobem
	@echo
	@echo "Results: $(CURDIR)/$(RUNDIR)/output.log, $(CURDIR)/$(RUNDIR)/output.dat, $(CURDIR)/$(RUNDIR)/output.plt"

# The default test run; slow cases carry the label 'slow'.
test: build
	ctest --test-dir $(BUILD) -LE slow --output-on-failure -j $(JOBS)

test-slow: build
	ctest --test-dir $(BUILD) -L slow --output-on-failure -j $(JOBS)

# Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
$(BUILD_SAN)/build.ninja:
	cmake -S . -B $(BUILD_SAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DELASTOBEM_SANITIZE=ON

test-sanitize: deps $(BUILD_SAN)/build.ninja
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(BUILD_SAN) -LE 'slow|e2e' --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DELASTOBEM_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	bash bench/run.sh $(BUILD)
	bash bench/run_models.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(RUNDIR)
