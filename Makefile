# Top-level build: the response library (CMake) and the Perl module
# (ExtUtils::MakeMaker, linking the library).
BUILD ?= build
PERL ?= perl
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_readers fuzz_load fuzz_inventory

.PHONY: all deps lib module test ctest prove bench fuzz demo install clean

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
