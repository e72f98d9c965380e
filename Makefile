# Top-level build: the response library (CMake) and the Perl module
# (ExtUtils::MakeMaker, linking the library).
BUILD ?= build
PERL ?= perl
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# Cores the fuzz targets run on, one each in order (none: unpinned).
FUZZ_CORES ?=
FUZZ_TARGETS = fuzz_readers fuzz_load fuzz_inventory fuzz_index

# Where make install puts the library, its headers and pkg-config file, the
# Perl module and respeval (under DESTDIR when given).
PREFIX ?= /usr/local
DESTDIR ?=
VERSION = $(shell sed -n "s/^our \$$VERSION = '\(.*\)';/\1/p" Response/lib/Response.pm)
# The Debian packages are built in a copy of the tree of their own.
DEB_BUILD ?= build-deb

# Sanitizer builds (make test-sanitize), each in a directory of its own.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan

.PHONY: all deps lib module test ctest prove bench bench-scale fuzz demo install uninstall clean
.PHONY: dist deb test-install test-dist
.PHONY: test-sanitize test-asan test-tsan lib-asan module-asan ctest-asan prove-asan lib-tsan ctest-tsan

all: module

deps:
	@sh scripts/deps.sh

lib: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX='$(PREFIX)' > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The Makefile of the module is made again when its PREFIX changes.
module: lib
	cd Response && { [ -f Makefile ] && [ Makefile -nt Makefile.PL ] && [ -z "$$(find lib bin -newer Makefile)" ] && \
	    grep -qxF 'PREFIX = $(PREFIX)' Makefile || \
	    RESPONSE_BUILD=$(abspath $(BUILD)) $(PERL) Makefile.PL PREFIX='$(PREFIX)' NO_PERLLOCAL=1; } && \
	    $(MAKE) MYEXTLIB=$(abspath $(BUILD))/libresponse.a

# The library's tests run twice: in UTC and in a zone far from it, since
# every time in a file or a selector is UTC whatever the machine's zone.
ctest: lib
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) && TZ=Asia/Tokyo ctest --output-on-failure -j $(JOBS)

# The Perl tests under a time limit, so that a loop fails instead of hanging.
prove: module
	cd Response && timeout 900 prove -b -j $(JOBS) t/

test: ctest prove test-install test-dist

# make install into a temporary DESTDIR, the C example of the README built
# against it through pkg-config (shared and static), then make uninstall.
test-install: module
	sh tests/install.sh $(BUILD)

# The CPAN distribution built, tested and installed alone, outside the tree.
test-dist: dist
	JOBS=$(JOBS) sh tests/dist.sh Response-$(VERSION).tar.gz

# The library's tests and the module's under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the library's under ThreadSanitizer.  A
# report fails its test; the normal build is left as it is.
test-sanitize: test-asan test-tsan

test-asan: ctest-asan prove-asan

test-tsan: ctest-tsan

lib-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRESPONSE_SANITIZE=address > /dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

lib-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRESPONSE_SANITIZE=thread > /dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)

ctest-asan: lib-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=strict_string_checks=1:detect_stack_use_after_return=1 \
	    UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

ctest-tsan: lib-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS)

# The module against the ASan library, built in a copy of Response/ under
# $(ASAN_BUILD)/perl, beside links to the source tree's include/, tests/,
# docs/ and README.md (the paths the glue and the tests take from ../):
# its objects and blib never meet the normal build's.
ASAN_PERL = $(abspath $(ASAN_BUILD))/perl
module-asan: lib-asan
	mkdir -p $(ASAN_PERL)/Response
	for f in include tests docs README.md; do ln -sfn $(CURDIR)/$$f $(ASAN_PERL)/$$f; done
	rm -rf $(ASAN_PERL)/Response/lib $(ASAN_PERL)/Response/bin $(ASAN_PERL)/Response/t $(ASAN_PERL)/Response/bench
	tar -C Response --exclude=Makefile --exclude=Makefile.old --exclude='MYMETA.*' --exclude=blib \
	    --exclude=pm_to_blib --exclude='*.o' --exclude='*.so' --exclude='*.bs' -cf - . | tar -C $(ASAN_PERL)/Response -xf -
	cd $(ASAN_PERL)/Response && { [ -f Makefile ] && [ Makefile -nt Makefile.PL ] && [ -z "$$(find lib bin -newer Makefile)" ] || RESPONSE_BUILD=$(abspath $(ASAN_BUILD)) $(PERL) Makefile.PL > /dev/null; } && $(MAKE) MYEXTLIB=$(abspath $(ASAN_BUILD))/libresponse.a > /dev/null

# perl itself is no ASan program: it runs with the runtime preloaded, and
# without leak checking (perl frees little at exit).  The C++ runtime is
# preloaded after it, so that ASan finds the __cxa_throw it intercepts when
# it starts: perl loads libstdc++ only with the module, and without it the
# library's first exception stops the process.
prove-asan: module-asan
	cd $(ASAN_PERL)/Response && \
	    LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 timeout 1800 prove -b -j $(JOBS) t/

bench: module
	cmake --build $(BUILD) -j $(JOBS) --target response_bench response_hostile_memory response_floor response_correct_day
	$(BUILD)/response_bench
	$(BUILD)/response_floor
	$(BUILD)/response_hostile_memory
	$(BUILD)/response_correct_day
	cd Response && $(PERL) -Mblib bench/eval_vs_accessor.pl --floor $(abspath $(BUILD))/response_floor
	cd Response && $(PERL) -Mblib bench/inventory_memory.pl
	cd Response && $(PERL) -Mblib bench/many_frequencies.pl $(abspath $(BUILD))/response_bench
	cd Response && $(PERL) -Mblib bench/respeval_process.pl
	cd Response && $(PERL) -Mblib bench/floor.pl $(abspath $(BUILD))/response_floor

# What a huge inventory costs: for each format, a ~400 MB and a ~4 GB file
# of one generator are written to SCALE_DIR, listed and loaded from in one
# process (memory after each step, indexing time per byte), then removed.
# The two files of a format need about 4.5 GB of free disk at a time.
SCALE_DIR ?= $(BUILD)/scale
SCALE_FORMATS ?= resp xml
SCALE_SMALL ?= 400M
SCALE_LARGE ?= 4G
bench-scale: lib
	cmake --build $(BUILD) -j $(JOBS) --target response_make_inventory response_inventory_scale
	@mkdir -p '$(SCALE_DIR)'
	@avail=$$(df -Pk '$(SCALE_DIR)' | awk 'NR==2 {print $$4}'); \
	if [ "$$avail" -lt 4800000 ]; then \
	  echo "bench-scale: $(SCALE_DIR) has $$((avail / 1024)) MiB free; the files need about 4600 MiB (set SCALE_DIR)"; exit 1; \
	fi; echo "bench-scale: $$((avail / 1024)) MiB free in $(SCALE_DIR)"
	@set -e; trap 'rm -f "$(SCALE_DIR)"/scale-small.* "$(SCALE_DIR)"/scale-large.*' EXIT; \
	for f in $(SCALE_FORMATS); do \
	  $(BUILD)/response_make_inventory $$f $(SCALE_SMALL) '$(SCALE_DIR)'/scale-small.$$f; \
	  $(BUILD)/response_make_inventory $$f $(SCALE_LARGE) '$(SCALE_DIR)'/scale-large.$$f; \
	  $(BUILD)/response_inventory_scale '$(SCALE_DIR)'/scale-small.$$f '$(SCALE_DIR)'/scale-large.$$f; \
	  rm -f '$(SCALE_DIR)'/scale-small.$$f '$(SCALE_DIR)'/scale-large.$$f; \
	done

# The libFuzzer targets (clang, with address and undefined-behaviour
# sanitizers) in a build directory of their own, each run for FUZZ_SECONDS
# on a corpus seeded from tests/data (fuzz/run.sh).
fuzz: deps
	@sh fuzz/run.sh check
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DRESPONSE_FUZZ=ON > /dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	FUZZ_CORES="$(FUZZ_CORES)" sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

demo: module
	cd Response && $(PERL) -Mblib bin/respeval --plot '$(abspath demo-bode.png)' ../tests/data/resp/RESP.IU.ANMO.00.BHZ'#IU.ANMO.00.BHZ@2001-01-01'

# The library (shared and static), its headers and pkg-config file, then the
# module, respeval and their man pages; the files installed are listed in
# $(BUILD)/install_manifest.txt and the module's .packlist, which make
# uninstall removes.
install: module
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD)
	cd Response && $(MAKE) install DESTDIR='$(DESTDIR)'

uninstall:
	sh scripts/uninstall.sh $(BUILD) Response/Makefile '$(DESTDIR)'

# The CPAN distribution Response-$(VERSION).tar.gz, staged in $(BUILD)/dist.
dist:
	sh scripts/dist.sh $(BUILD)/dist

# The Debian packages (debian/), built in a copy of the tree in $(DEB_BUILD)
# and written there; lintian checks them.
deb: deps
	JOBS=$(JOBS) sh scripts/deb.sh $(DEB_BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(DEB_BUILD) Response-$(VERSION).tar.gz
	-cd Response && [ -f Makefile ] && $(MAKE) realclean
