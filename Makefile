# Top-level build: the response library (CMake) and the Perl module
# (ExtUtils::MakeMaker, linking the library).
BUILD ?= build
PERL ?= perl
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_readers fuzz_load fuzz_inventory fuzz_index

.PHONY: all deps lib module test ctest prove bench bench-scale fuzz demo install clean

all: module

deps:
	@sh scripts/deps.sh

lib: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	cmake --build $(BUILD) -j $(JOBS)

module: lib
	cd Response && { [ -f Makefile ] && [ Makefile -nt Makefile.PL ] && [ -z "$$(find lib bin -newer Makefile)" ] || RESPONSE_BUILD=$(abspath $(BUILD)) $(PERL) Makefile.PL; } && $(MAKE) MYEXTLIB=$(abspath $(BUILD))/libresponse.a

# The library's tests run twice: in UTC and in a zone far from it, since
# every time in a file or a selector is UTC whatever the machine's zone.
ctest: lib
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) && TZ=Asia/Tokyo ctest --output-on-failure -j $(JOBS)

# The Perl tests under a time limit, so that a loop fails instead of hanging.
prove: module
	cd Response && timeout 900 prove -b -j $(JOBS) t/

test: ctest prove

bench: module
	cmake --build $(BUILD) -j $(JOBS) --target response_bench
	$(BUILD)/response_bench
	cd Response && $(PERL) -Mblib bench/eval_vs_accessor.pl
	cd Response && $(PERL) -Mblib bench/inventory_memory.pl
	cd Response && $(PERL) -Mblib bench/many_frequencies.pl $(abspath $(BUILD))/response_bench
	cd Response && $(PERL) -Mblib bench/respeval_process.pl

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
	sh fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

demo: module
	cd Response && $(PERL) -Mblib bin/respeval --plot '$(abspath demo-bode.png)' ../tests/data/resp/RESP.IU.ANMO.00.BHZ'#IU.ANMO.00.BHZ@2001-01-01'

install: module
	cd Response && $(MAKE) install

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
	-cd Response && [ -f Makefile ] && $(MAKE) realclean
