#!/usr/bin/perl
# Cost per frequency of Response::Inventory::evaluate_response (many
# frequencies in one call) on the bundled real chain, against the library's
# own eval_response at each frequency in C++ (the benchmark binary's
# BM_AnmoSweepOneByOne: the same chain, the same 1000 frequencies from 1 mHz
# to 10 Hz), in one run: the two take turns, round after round.  Beside them
# Response::Inventory::evaluate per metre of displacement (the library's
# conversion of units, with a load of the epoch per call) on the same
# frequencies, against evaluate_response.
#
#   perl -Mblib bench/many_frequencies.pl PATH/response_bench [rounds]
use strict;
use warnings;
use FindBin;
use JSON::PP ();
use Time::HiRes qw(time);
use Response::Inventory;

my $bench = shift or die "usage: $0 PATH/response_bench [rounds]\n";
my $rounds = shift // 7;
my $file = "$FindBin::Bin/../../tests/data/resp/RESP.IU.ANMO.00.BHZ#IU.ANMO.00.BHZ\@2001-01-01";
my $r = Response::get_response_from_file($file);
my @f = map { 1e-3 * 1e4**($_ / 999) } 0 .. 999;    # as the benchmark's sweep, in hertz

# ns per frequency of a Perl call on @f, over about 0.3 s.
sub perl_cost {
    my ($call) = @_;
    my $calls = 0;
    my $t0 = time;
    while (time - $t0 < 0.3) {
        my ($amp, $phase) = $call->();
        ++$calls;
    }
    return (time - $t0) / ($calls * @f) * 1e9;
}

# ns per frequency of eval_response one frequency at a time, in C++.
sub cpp_cost {
    my $out = qx{"$bench" --benchmark_filter='^BM_AnmoSweepOneByOne\$' --benchmark_format=json --benchmark_min_time=0.3 2>/dev/null};
    my $b = JSON::PP->new->decode($out)->{benchmarks}[0] or die "$bench gave no result\n";
    return $b->{ns_per_frequency} * 1e9;
}

my (@ratio, @perl, @cpp, @units, @units_ratio);
for (1 .. $rounds) {
    push @perl, perl_cost(sub { Response::Inventory::evaluate_response($r, \@f) });
    push @cpp, cpp_cost();
    push @units, perl_cost(sub { Response::Inventory::evaluate($file, \@f, units => 'dis') });
    push @ratio, $perl[-1] / $cpp[-1];
    push @units_ratio, $units[-1] / $perl[-1];
}
my $median = sub { my @s = sort { $a <=> $b } @_; $s[$#s / 2] };
printf "chain: RESP.IU.ANMO.00.BHZ, %d frequencies per call, %d rounds\n", scalar @f, $rounds;
printf "Response::Inventory::evaluate_response: %7.1f ns per frequency (median)\n", $median->(@perl);
printf "eval_response in C++, one by one:      %7.1f ns per frequency (median)\n", $median->(@cpp);
printf "ratio Perl / C++, median of the rounds: %6.2f (target <= 1.5); rounds: %s\n", $median->(@ratio),
    join(' ', map { sprintf '%.2f', $_ } @ratio);
printf "Response::Inventory::evaluate, per m:  %7.1f ns per frequency (median)\n", $median->(@units);
printf "ratio per m / evaluate_response, median: %5.2f; rounds: %s\n", $median->(@units_ratio),
    join(' ', map { sprintf '%.2f', $_ } @units_ratio);
