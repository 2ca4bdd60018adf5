# The two set-up commands: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: run test configure build build-app build-test bootstrap clean bench install package

bootstrap:
	@./scripts/bootstrap

configure: bootstrap
	@cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build build -j $(JOBS)

# The program alone: its tests, benches and test guests wait for `make build` or `make test`.
# Everything it loads at run time (icons, theme, messages, grammars, the git plug-in) is
# linked into it.
build-app: configure
	@cmake --build build -j $(JOBS) --target orvane

run: build-app
	@./build/app/orvane

# Some thirty test programs each link the whole window. With full debug info the tree came
# to 23 GB; line tables (enough for the sanitizers' reports), compressed, and packed relative
# relocations bring it to under 7.
TEST_LINK_FLAGS = -gz -Wl,-z,pack-relative-relocs
# Configured for /usr, the install layout a distribution uses: the installed-tree test
# installs this build there.
build-test: bootstrap
	@cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1 -gz" -DCMAKE_C_FLAGS_DEBUG="-Og -g1 -gz" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TEST_LINK_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(TEST_LINK_FLAGS)" \
	  -DCMAKE_MODULE_LINKER_FLAGS="$(TEST_LINK_FLAGS)" \
	  -DORVANE_SANITIZE=ON >/dev/null
	@cmake --build build-test -j $(JOBS)

test: build-test
	@./scripts/run-tests build-test

clean:
	rm -rf build build-test

# `make install` installs the program, its modules and helpers, the desktop entry, the icon
# and the metainfo file under PREFIX (with DESTDIR in front, for staging); `make package`
# makes a Debian package of the same files under /usr, in build-release/. Both build in
# Release in build-release/, as the benches do, and only what they install.
PREFIX ?= /usr/local
install: bootstrap
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build build-release -j $(JOBS) --target orvane
	@DESTDIR="$(DESTDIR)" cmake --install build-release

package: bootstrap
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build build-release -j $(JOBS) --target orvane
	@cd build-release && cpack -G DEB
	@ls build-release/orvane_*.deb

# Every bench once from a Release build in build-release/, its output kept beside it.
bench: bootstrap
	@mkdir -p build-release
	@./scripts/run-benches 2>&1 | tee build-release/bench-$$(date -u +%Y%m%d-%H%M).txt

# The component model's conformance scripts against the plug-in host's component reader.
.PHONY: conformance
conformance: build-test
	@cmake --build build-test --target conformance

# Each fuzz target for FUZZ_SECONDS (default 20) under libFuzzer, built with clang in
# build-fuzz/; `make test` replays the corpora in fuzz/corpus/ without it.
FUZZ_SECONDS ?= 20
.PHONY: fuzz
fuzz: bootstrap
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz-targets
	@./fuzz/run build-fuzz $(FUZZ_SECONDS)
