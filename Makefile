# make serve: install what is missing, build, create var/site.db, serve.
# make test:  install what is missing, build, run every test.
# make bench: install what is missing, build Release in build-release, run the benchmarks.
# make fuzz:  install what is missing, run each fuzz target for FUZZ_SECONDS (fuzz/README.md).
# make package: install what is missing, build for /usr in build-pkg, make the .deb there.
BUILD ?= build
BENCH_BUILD ?= build-release
PKG_BUILD ?= build-pkg
DB ?= var/site.db
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DQUILLMARK_WERROR=ON
FUZZ_SECONDS ?= 60

.PHONY: all deps test-deps build serve test bench fuzz package clean

all: build

deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh --test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

serve: build
	@mkdir -p $(dir $(DB))
	@bash scripts/serve.sh $(BUILD)/bin/quillmark $(DB)

test: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/browser-deps.sh
	bash scripts/run-tests.sh $(BUILD)

bench:
	@bash scripts/install-deps.sh --bench
	bash bench/run.sh $(BENCH_BUILD)

fuzz: test-deps
	bash fuzz/run.sh $(FUZZ_SECONDS)

# Its own folder: the package's paths (/usr/bin, /etc/quillmark) are fixed
# when the tree is configured, and it needs neither tests nor benchmarks.
package: deps
	cmake -S . -B $(PKG_BUILD) -G Ninja $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=/usr \
	    -DBUILD_TESTING=OFF -DQUILLMARK_BENCH=OFF
	cmake --build $(PKG_BUILD) -j $(JOBS)
	cd $(PKG_BUILD) && cpack

clean:
	rm -rf $(BUILD)
